#include "platform/current_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include "platform/file_ops.h"
#include "platform/posix/layer.h"

namespace kelvrep {

using posix::id_of;
using posix::last_error;

namespace {

SysError open_identified(int at, const char* name, int extra, FileHandle& dir, FileId& id) {
  FileHandle got(openat(at, name, posix::HELD_DIR_FLAGS | extra));
  if (!got.valid()) return last_error();
  struct stat st;
  if (fstat(got.get(), &st) != 0) return last_error();
  id = id_of(st);
  dir = std::move(got);
  return {};
}

}  // namespace

SysError query_current_dir(std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.data()));
      path = std::move(buf);
      return {};
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return last_error();
    buf.resize(buf.size() * 2);
  }
}

SysError set_current_dir(const std::string& path) { return chdir(path.c_str()) == 0 ? SysError() : last_error(); }

SysError identify_current_dir(FileId& id) {
  struct stat st;
  if (stat(".", &st) != 0) return last_error();
  id = id_of(st);
  return {};
}

SysError identify_ancestors(std::vector<FileId>& ids) {
  ids.clear();
  FileHandle here;
  FileId prev;
  if (SysError err = open_identified(AT_FDCWD, ".", 0, here, prev)) return err;
  for (;;) {
    FileHandle up;
    FileId id;
    if (SysError err = open_identified(here.get(), "..", 0, up, id)) return err;
    if (id == prev) return {};  // the root is its own parent
    ids.push_back(id);
    prev = id;
    here = std::move(up);
  }
}

SysError open_subdirectory(const std::string& name, FileHandle& dir, FileId& id) {
  return open_identified(AT_FDCWD, name.c_str(), O_NOFOLLOW, dir, id);
}

SysError open_subdirectory_in(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id) {
  return open_identified(parent.get(), name.c_str(), O_NOFOLLOW, dir, id);
}

SysError enter_directory(const FileHandle& dir) { return fchdir(dir.get()) == 0 ? SysError() : last_error(); }

SysError return_to_parent(const FileId& parent, bool& moved) {
  moved = false;
  FileHandle dir;
  FileId id;
  if (SysError err = open_identified(AT_FDCWD, "..", 0, dir, id)) return err;
  if (!(id == parent)) {
    moved = true;
    return {};
  }
  return enter_directory(dir);
}

SysError set_current_drive(int) { return SysError::no_drives(); }

std::string current_drive() { return {}; }

SysError SavedDir::save() { return open_current_dir(dir_); }

SysError SavedDir::restore() const {
  if (!dir_.valid()) return SysError(EBADF);
  return enter_directory(dir_);
}

}  // namespace kelvrep
