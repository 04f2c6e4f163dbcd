#include "files/temp_file.h"

#include "files/path_names.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The next candidate beside the file whose pieces are where.
std::string next_candidate(const PathPieces& where, TempNames& names) {
  const PathPieces name = split_path(temp_name(names.process, names.next));
  names.next = (names.next + 1) % TEMP_NAMES;
  return make_path({where.drive, where.dir, name.name, name.ext});
}

// The clean-up of an interruption, for the new content's temporary file
// or for a backup's.
using Cleanup = void (*)(const FileHandle& dir, const std::string& path);

void cleanup_temp(const FileHandle& dir, const std::string& path) { set_interrupt_cleanup(dir, path); }

void cleanup_backup(const FileHandle& dir, const std::string& path) { set_interrupt_backup(dir, path, ""); }

SysError create_named(const FileHandle& dir, const std::string& for_file, TempNames& names, FileHandle& file,
                      std::string& path, Cleanup cleanup) {
  const PathPieces where = split_path(for_file);
  SysError last;
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    std::string candidate = next_candidate(where, names);
    FileHandle made;
    {
      // Made and named for the clean-up at once, so no interruption can
      // leave it behind.
      InterruptsHeld held;
      SysError err = create_exclusive(dir, candidate, made);
      if (err.name_taken()) {
        last = err;
        continue;
      }
      if (err) return err;
      cleanup(dir, candidate);
    }
    // Locked, so that another run does not take it for one of the user's
    // files. One that opened it first, in the moment between, may keep it.
    if (SysError err = lock_file(made)) {
      InterruptsHeld held;
      (void)made.close();
      (void)delete_file(dir, candidate);
      cleanup(dir, "");
      if (!err.in_use()) return err;
      last = err;
      continue;
    }
    file = std::move(made);
    path = std::move(candidate);
    return {};
  }
  return last;
}

// Gives the file another name, the next free candidate beside for_file,
// by way of name_it, and names that for the clean-up at once.
template <typename Name>
SysError name_fresh(const FileHandle& dir, const std::string& for_file, TempNames& names, std::string& path,
                    Name name_it, Cleanup cleanup) {
  const PathPieces where = split_path(for_file);
  SysError last;
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    std::string candidate = next_candidate(where, names);
    InterruptsHeld held;
    last = name_it(candidate);
    if (last.name_taken()) continue;
    if (last) return last;
    cleanup(dir, candidate);
    path = std::move(candidate);
    return {};
  }
  return last;
}

}  // namespace

SysError create_temp_file(const FileHandle& dir, const std::string& for_file, TempNames& names, FileHandle& file,
                          std::string& path) {
  return create_named(dir, for_file, names, file, path, cleanup_temp);
}

SysError name_temp_file(const FileHandle& file, const FileHandle& dir, const std::string& for_file, TempNames& names,
                        std::string& path) {
  return name_fresh(
      dir, for_file, names, path, [&](const std::string& candidate) { return name_file(file, dir, candidate); },
      cleanup_temp);
}

SysError link_backup_temp(const FileHandle& original, const FileHandle& dir, const std::string& name, TempNames& names,
                          std::string& path) {
  return name_fresh(
      dir, name, names, path, [&](const std::string& candidate) { return link_file(original, dir, name, candidate); },
      cleanup_backup);
}

SysError create_backup_temp(const FileHandle& dir, const std::string& name, TempNames& names, FileHandle& file,
                            std::string& path) {
  return create_named(dir, name, names, file, path, cleanup_backup);
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    (void)discard();
    file_ = std::move(other.file_);
    flush_ = std::move(other.flush_);
    path_ = std::move(other.path_);
    dir_ = other.dir_;
    info = other.info;
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { (void)discard(); }

SysError TempFile::make(const FileHandle& dir, const std::string& for_file, TempNames* names) {
  dir_ = &dir;
  SysError err = create_unnamed(dir, file_);
  // Locked at once, like a named one, so that no other run takes it.
  if (!err) err = lock_file(file_);
  if (err && err.not_supported() && names != nullptr) {
    (void)file_.close();
    err = create_temp_file(dir, for_file, *names, file_, path_);
  }
  if (err) (void)file_.close();
  return err;
}

SysError TempFile::name(const std::string& for_file, TempNames& names) {
  return name_temp_file(file_, *dir_, for_file, names, path_);
}

SysError TempFile::keep(const std::string& to) {
  // Renamed and forgotten by the clean-up as one step: after the rename
  // the temporary name is the user's file.
  InterruptsHeld held;
  const SysError err = rename_file(*dir_, path_, to);
  if (!err) {
    set_interrupt_cleanup(*dir_, "");
    path_.clear();
  }
  return err;
}

void TempFile::disown() {
  InterruptsHeld held;
  set_interrupt_cleanup(*dir_, "");
  path_.clear();
}

SysError TempFile::discard() {
  (void)flush_.wait(file_);
  SysError err;
  if (!path_.empty()) {
    // Removed while still open: on Windows a file made to go when it is
    // closed goes with its handle, named or not, and its name with it.
    InterruptsHeld held;
    err = delete_file(*dir_, path_);
    set_interrupt_cleanup(*dir_, "");
    path_.clear();
  }
  (void)file_.close();
  return err;
}

}  // namespace kelvrep
