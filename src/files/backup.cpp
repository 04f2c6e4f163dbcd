#include "files/backup.h"

#include "files/messages.h"
#include "files/temp_file.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

Status refused(const Report& report, const std::string& name, const Backup& backup, Msg what, SysError err = {}) {
  tell(report, what, {.name = as_file(name), .backup = as_file(backup.name)}, err);
  return Status::failed;
}

// The old content written out afresh, where no link can be made: from the
// descriptor read, with the original's access, flushed before it is used.
SysError copy_original(TempNames& names, const FileHandle& dir, const std::string& name, const FileHandle& original,
                       const FileInfo& info, Backup& backup) {
  FileHandle copy;
  std::string path;
  if (SysError err = create_backup_temp(dir, name, names, copy, path)) return err;
  backup.temp = path;
  bool read_side = false;
  AccessFailure part;
  SysError err = copy_prefix(original, copy, info.size, read_side);
  if (!err) err = copy_access(original, copy, info, part);
  if (!err) err = flush_data(copy);
  if (!err) err = copy.close();
  return err;
}

}  // namespace

Status check_backup_name(const Report& report, const FileHandle& dir, const std::string& name, const Backup& backup) {
  SysError err;
  if (is_directory_entry(dir, backup.name, err)) return refused(report, name, backup, Msg::backup_is_directory);
  if (err) return refused(report, name, backup, Msg::backup_refused, err);
  return Status::ok;
}

Status make_backup(const Report& report, TempNames& names, const FileHandle& dir, const std::string& name,
                   const FileHandle& original, const FileInfo& info, Backup& backup) {
  // What can be known before the file is replaced is asked first: a
  // directory there would take no backup after it.
  if (check_backup_name(report, dir, name, backup) != Status::ok) return Status::failed;
  // Another name of the original already (ln f f~): it keeps the old
  // content once the new file has the name. A rename onto it would do
  // nothing and leave the temporary name.
  if (still_the_file(dir, backup.name, info, false)) return Status::ok;
  SysError err = link_backup_temp(original, dir, name, names, backup.temp);
  if (err.no_links()) err = copy_original(names, dir, name, original, info, backup);
  if (err) {
    drop_backup(report, dir, backup);
    return refused(report, name, backup, Msg::backup_refused, err);
  }
  return Status::ok;
}

void drop_backup(const Report& report, const FileHandle& dir, Backup& backup) {
  if (backup.temp.empty()) return;
  InterruptsHeld held;
  if (SysError err = delete_file(dir, backup.temp)) {
    tell(report, Msg::delete_temp, {.temp = as_file(backup.temp)}, err);
  }
  set_interrupt_backup(dir, "", "");
  backup.temp.clear();
}

Status keep_backup(const Report& report, const FileHandle& dir, const std::string& name, Backup& backup) {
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
