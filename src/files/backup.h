#pragma once

#include <string>

#include "files/file_run.h"
#include "files/path_names.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"

namespace kelvrep {

// The old content of a file whose new content is about to take its name,
// kept under the backup's name (the file's name and a suffix). It is made
// after every check of the original, since a link changes the original's
// change time, and before the rename, so that a backup that cannot be made
// fails the file while it is unchanged; it takes its name after the
// rename, so that only a file that changed has one.
struct Backup {
  std::string name;  // the file's name and the suffix
  std::string temp;  // the old content's temporary name, once made
};

// Whether the backup's name can take the old content once name is
// replaced, as far as can be known without making anything (a directory
// there, a name too long); says why not. A dry run asks it too.
// name is in the directory open as dir, as is every name below.
Status check_backup_name(const Report& report, const FileHandle& dir, const std::string& name, const Backup& backup);

// Puts the old content of name, open as original and described by info,
// under a fresh temporary name beside it (TempNames' scheme, cleaned up
// as the backup's on an interruption): a link of the very file read, or,
// where the file system makes no links, a copy with the original's access,
// on the disk. Fails, and says so, when it cannot be made; name is then
// unchanged.
Status make_backup(const Report& report, TempNames& names, const FileHandle& dir, const std::string& name,
                   const FileHandle& original, const FileInfo& info, Backup& backup);

// The new content did not take the name: the temporary name goes, as the
// original still holds the old content.
void drop_backup(const Report& report, const FileHandle& dir, Backup& backup);

// The new content has the name: the old content takes the backup's name,
// replacing what is there (a link itself, never what it points to). When
// that fails it says where the old content is, which stays.
Status keep_backup(const Report& report, const FileHandle& dir, const std::string& name, Backup& backup);

}  // namespace kelvrep
