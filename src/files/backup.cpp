#include "files/backup.h"

#include <string_view>

#include "files/messages.h"
#include "files/temp_file.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

Status refused(const Report& report, const std::string& name, const Backup& backup, Msg what, SysError err = {}) {
  tell(report, what, {.name = as_file(name), .backup = as_file(backup.name)}, err);
  return Status::failed;
}

// Whether entry is a numbered backup, "NAME.~N~" with N a number from 1 up
// written without leading zeros; gives NAME and N.
bool numbered_backup(std::string_view entry, std::string_view& base, std::uint64_t& n) {
  if (entry.size() < 4 || entry.back() != '~') return false;
  const std::size_t dot = entry.rfind(".~", entry.size() - 3);
  if (dot == std::string_view::npos) return false;
  const std::string_view digits = entry.substr(dot + 2, entry.size() - dot - 3);
  // Numbers too large to count on are none.
  if (digits.empty() || digits.size() > 18 || digits[0] == '0') return false;
  n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  base = entry.substr(0, dot);
  return true;
}

// The highest N of each name's numbered backups in the directory, read
// once a directory. Hidden names are searched for on their own.
std::unordered_map<std::string, std::uint64_t>& numbered_here(BackupsHere& here, const FileHandle& dir) {
  if (here.numbered) return *here.numbered;
  here.numbered.emplace();
  FileSearch plain;
  FileSearch hidden;
  SearchStep hidden_step = SearchStep::no_more_files;
  const SearchStep step = plain.first_both(dir, "*.~*~", Wanted::files, hidden, ".*.~*~", Wanted::files, hidden_step);
  // A directory that cannot be read gives none: the backup's name is
  // still made exclusively, so an older one is never replaced.
  if (step == SearchStep::failed) return *here.numbered;
  for (const PackedNames* names : {&plain.names(), &hidden.names()}) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      std::string_view base;
      std::uint64_t n = 0;
      if (!numbered_backup((*names)[i], base, n)) continue;
      std::uint64_t& highest = (*here.numbered)[std::string(base)];
      if (n > highest) highest = n;
    }
  }
  return *here.numbered;
}

std::string numbered_name(const std::string& name, std::uint64_t n) { return name + ".~" + std::to_string(n) + "~"; }

// Whether name is one of the names this run selected in the directory.
bool selected_here(BackupsHere& here, const std::string& name) {
  if (here.selected == nullptr) return false;
  if (!here.selected_set) {
    here.selected_set.emplace();
    for (std::size_t i = 0; i < here.selected->size(); ++i) here.selected_set->emplace((*here.selected)[i]);
  }
  return here.selected_set->count(name) != 0;
}

// Whether the file at name is one this run made: a new content or a backup.
bool made_by_run(const MadeFiles& made, const FileHandle& dir, const std::string& name) {
  FileHandle file;
  FileInfo info;
  if (open_input(dir, name, file, info)) return false;
  (void)file.close();
  return made.changed.count(info.id) != 0 || made.backups.count(info.id) != 0;
}

// The old content written out afresh, where no link can be made: from the
// descriptor read, with the original's access, flushed before it is used.
SysError copy_into(FileHandle& copy, const FileHandle& original, const FileInfo& info, Backup& backup) {
  bool read_side = false;
  AccessFailure part;
  SysError err = copy_prefix(original, copy, info.size, read_side);
  if (!err) err = copy_access(original, copy, info, part);
  if (!err) err = flush_data(copy);
  FileInfo made;
  if (!err) err = file_info(copy, made);
  if (!err) backup.made = made.id;
  const SysError closed = copy.close();
  return err ? err : closed;
}

SysError copy_original(TempNames& names, const FileHandle& dir, const std::string& name, const FileHandle& original,
                       const FileInfo& info, Backup& backup) {
  FileHandle copy;
  std::string path;
  if (SysError err = create_backup_temp(dir, name, names, copy, path)) return err;
  backup.temp = path;
  return copy_into(copy, original, info, backup);
}

// Whatever stands at a simple backup's name is moved aside and back, in
// one step for an interruption: that the rename after the file's own will
// be allowed to replace it (a sticky directory and another user's file,
// an immutable one) is known while the file is unchanged. Nothing there:
// nothing to know.
SysError foresee_replacing(TempNames& names, const FileHandle& dir, const std::string& name, const Backup& backup) {
  bool regular = false;
  if (is_regular_entry(dir, backup.name, regular).no_such_name()) return {};
  FileHandle aside;
  std::string path;
  if (SysError err = create_backup_temp(dir, name, names, aside, path)) return err;
  (void)aside.close();
  SysError err;
  bool moved = false;
  {
    InterruptsHeld held;
    err = rename_file(dir, backup.name, path);
    // Put back at once. Should even that fail, what was there stays under
    // the temporary name: nothing is removed.
    moved = !err;
    if (moved) err = rename_file(dir, path, backup.name);
    set_interrupt_backup(dir, "", "");
  }
  if (!moved) (void)delete_file(dir, path);
  return err;
}

// A numbered backup under the first free number from backup.number on,
// made exclusively: a name that appears meanwhile is passed over.
SysError make_numbered(BackupsHere& here, const FileHandle& dir, const std::string& name, const FileHandle& original,
                       const FileInfo& info, Backup& backup) {
  for (;; ++backup.number) {
    backup.name = numbered_name(name, backup.number);
    SysError err;
    {
      InterruptsHeld held;
      err = link_file(original, dir, name, backup.name);
      if (!err) set_interrupt_backup(dir, backup.name, "");
    }
    if (err.name_taken()) continue;
    if (err.no_links()) {
      FileHandle copy;
      {
        InterruptsHeld held;
        err = create_exclusive(dir, backup.name, copy);
        if (!err) set_interrupt_backup(dir, backup.name, "");
      }
      if (err.name_taken()) continue;
      if (err) return err;
      backup.temp = backup.name;
      err = copy_into(copy, original, info, backup);
    } else if (!err) {
      backup.temp = backup.name;
      backup.made = info.id;
    }
    if (!err) numbered_here(here, dir)[name] = backup.number;
    return err;
  }
}

}  // namespace

Backup plan_backup(const RunConfig& config, BackupsHere& here, const FileHandle& dir, const std::string& name) {
  Backup backup;
  backup.numbered = config.backups == RunConfig::Backups::numbered;
  if (backup.numbered || config.backups == RunConfig::Backups::existing) {
    const auto& highest = numbered_here(here, dir);
    const auto found = highest.find(name);
    backup.numbered = backup.numbered || found != highest.end();
    backup.number = found != highest.end() ? found->second + 1 : 1;
  }
  backup.name = backup.numbered ? numbered_name(name, backup.number) : name + config.backup_suffix;
  return backup;
}

Status check_backup_name(const Report& report, BackupsHere& here, const MadeFiles* made, const FileHandle& dir,
                         const std::string& name, const Backup& backup) {
  // A numbered backup takes a name nothing has.
  if (!backup.numbered &&
      (selected_here(here, backup.name) || (made != nullptr && made_by_run(*made, dir, backup.name)))) {
    return refused(report, name, backup, Msg::backup_is_selected);
  }
  SysError err;
  if (is_directory_entry(dir, backup.name, err)) return refused(report, name, backup, Msg::backup_is_directory);
  if (err) return refused(report, name, backup, Msg::backup_refused, err);
  return Status::ok;
}

Status make_backup(const Report& report, TempNames& names, BackupsHere& here, const FileHandle& dir,
                   const std::string& name, const FileHandle& original, const FileInfo& info, Backup& backup) {
  SysError err;
  if (backup.numbered) {
    err = make_numbered(here, dir, name, original, info, backup);
  } else {
    // Another name of the original already (ln f f~): it keeps the old
    // content once the new file has the name. A rename onto it would do
    // nothing and leave the temporary name.
    if (still_the_file(dir, backup.name, info, false)) return Status::ok;
    err = foresee_replacing(names, dir, name, backup);
    if (!err) {
      err = link_backup_temp(original, dir, name, names, backup.temp);
      if (!err) backup.made = info.id;
      if (err.no_links()) err = copy_original(names, dir, name, original, info, backup);
    }
  }
  if (err) {
    drop_backup(report, dir, backup);
    return refused(report, name, backup, Msg::backup_refused, err);
  }
  return Status::ok;
}

void drop_backup(const Report& report, const FileHandle& dir, Backup& backup) {
  if (backup.temp.empty()) return;
  InterruptsHeld held;
  // A numbered backup's name goes only while it is still the file made.
  const bool ours = !backup.numbered || backup.made == FileId{} || [&] {
    FileInfo made;
    made.id = backup.made;
    return still_the_file(dir, backup.temp, made, false);
  }();
  if (ours) {
    if (SysError err = delete_file(dir, backup.temp)) {
      tell(report, Msg::delete_temp, {.temp = as_file(backup.temp)}, err);
    }
  }
  set_interrupt_backup(dir, "", "");
  backup.temp.clear();
}

void backup_is_kept(const FileHandle& dir, const Backup& backup) {
  if (backup.temp.empty()) return;
  if (backup.numbered) {
    set_interrupt_backup(dir, "", "");
  } else {
    set_interrupt_backup(dir, backup.temp, backup.name);
  }
}

Status keep_backup(const Report& report, const FileHandle& dir, const std::string& name, Backup& backup) {
  if (backup.temp.empty() || backup.numbered) return Status::ok;
  SysError err;
  {
    // Renamed and forgotten by the clean-up as one step.
    InterruptsHeld held;
    err = rename_file(dir, backup.temp, backup.name);
    set_interrupt_backup(dir, "", "");
  }
  if (!err) return Status::ok;
  tell(report, Msg::backup_not_named,
       {.name = as_file(name), .temp = as_file(backup.temp), .backup = as_file(backup.name)}, err);
  return Status::failed;
}

}  // namespace kelvrep
