#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "files/file_run.h"
#include "files/path_names.h"
#include "files/run_config.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/packed_names.h"

namespace kelvrep {

// The old content of a file whose new content is about to take its name,
// kept under the backup's name. A simple backup (the file's name and a
// suffix) is made after every check of the original, since a link changes
// the original's change time, and before the rename, so that a backup that
// cannot be made fails the file while it is unchanged; it takes its name
// after the rename, so that only a file that changed has one. A numbered
// backup (the name and ".~N~") takes a name that nothing had, before the
// rename, and so never replaces anything.
struct Backup {
  std::string name;  // the file's name and the suffix, or its numbered name
  // The old content's name until the rename, once made: a temporary name
  // beside the file, or a numbered backup's own name.
  std::string temp;
  bool numbered = false;
  std::uint64_t number = 0;  // numbered: N
  FileId made;               // the file that holds the old content, once made
};

// What the run knows of the directory being done, for its backups: the
// names it selected there, none of which a backup may take (a list run
// knows none ahead), and, once asked, the highest N of every name's
// numbered backups there.
struct BackupsHere {
  const PackedNames* selected = nullptr;
  std::optional<std::unordered_set<std::string>> selected_set;
  std::optional<std::unordered_map<std::string, std::uint64_t>> numbered;

  // A new directory, whose selected names are these (or none).
  void begin(const PackedNames* names) { *this = BackupsHere{names, {}, {}}; }
};

// What a list run has made, by identity, for it cannot know its names
// ahead: the new files that took a name, and the backups, each with the
// path of the file whose old content it holds.
struct MadeFiles {
  std::unordered_set<FileId, FileIdHash> changed;
  std::unordered_map<FileId, std::string, FileIdHash> backups;
};

// The backup that config asks for of name, in the directory open as dir:
// its name, numbered or simple. Makes nothing.
Backup plan_backup(const RunConfig& config, BackupsHere& here, const FileHandle& dir, const std::string& name);

// Whether the backup's name can take the old content once name is
// replaced, as far as can be known without making anything: never a name
// this run selected in the directory, nor one whose file this run made
// (made, in a list run; else null); neither a directory there nor a name
// too long. Says why not. A dry run asks it too.
// name is in the directory open as dir, as is every name below.
Status check_backup_name(const Report& report, BackupsHere& here, const MadeFiles* made, const FileHandle& dir,
                         const std::string& name, const Backup& backup);

// Puts the old content of name, open as original and described by info,
// where the backup wants it: for a simple one under a fresh temporary name
// beside it (TempNames' scheme, cleaned up as the backup's on an
// interruption), once it is known that what stands at the backup's name
// may be replaced; for a numbered one under the first free number from
// backup.number on (removed on an interruption). A link of the very file
// read, or, where the file system makes no links, a copy with the
// original's access, on the disk. Fails, and says so, when it cannot be
// made; name is then unchanged.
Status make_backup(const Report& report, TempNames& names, BackupsHere& here, const FileHandle& dir,
                   const std::string& name, const FileHandle& original, const FileInfo& info, Backup& backup);

// The new content did not take the name: what was made goes, as the
// original still holds the old content.
void drop_backup(const Report& report, const FileHandle& dir, Backup& backup);

// Called with interruptions held, at once after the rename: the backup is
// what an interruption from now on keeps.
void backup_is_kept(const FileHandle& dir, const Backup& backup);

// The new content has the name: a simple backup takes its name, replacing
// what is there (a link itself, never what it points to). When that fails
// it says where the old content is, which stays.
Status keep_backup(const Report& report, const FileHandle& dir, const std::string& name, Backup& backup);

}  // namespace kelvrep
