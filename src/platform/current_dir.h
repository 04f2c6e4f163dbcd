#pragma once

#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The current directory. On POSIX it is the process's own. On Windows the
// layer keeps one of its own, held open, and never changes the process's:
// that one has a length limit and would follow a directory that is moved.
// There every directory the program is in, from the one it entered first
// down, stays open without delete sharing, so that none of them can be
// renamed, removed or swapped for a junction while the program is below it.

// The current directory as an absolute path: without a trailing separator
// except at a root ("/" on POSIX; "C:\" or "\\server\share\" on Windows).
// On POSIX it fails where the system cannot name it (a directory too
// deep, or one removed); on Windows it cannot fail.
SysError query_current_dir(std::string& path);

// Makes path, relative or absolute, the current directory, following
// links. On Windows path is made full as the system would: against the
// current directory ("x"), its root ("\x"), or another drive's current
// directory ("D:x").
SysError set_current_dir(const std::string& path);

// The identity of the current directory.
SysError identify_current_dir(FileId& id);

// The identities of the current directory's parent, its parent's parent
// and so on up to the root, nearest first. On failure ids holds those found.
// POSIX climbs through ".."; Windows opens each shorter prefix of the
// current path, which the held directories keep from changing.
SysError identify_ancestors(std::vector<FileId>& ids);

// Opens the subdirectory name of the current directory, refusing a symbolic
// link (on Windows any reparse point: a junction too) even if one was put
// in its place after it was found, and tells which directory it is.
SysError open_subdirectory(const std::string& name, FileHandle& dir, FileId& id);

// The same, for the subdirectory name of the directory open as parent:
// open so that its entries can be listed and its files opened. On Windows
// parent must be a handle this layer opened (it finds names by the
// directory's full name, kept with the handle); any other fails.
SysError open_subdirectory_in(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id);

// Makes the directory open as dir the current one. On Windows dir must be
// a handle this layer opened; a copy of it is held from then on.
SysError enter_directory(const FileHandle& dir);

// Makes the directory path, relative or absolute, current, following the
// links in it as the system would, one name at a time through descriptors
// so that what was looked at is what is entered. A link is not followed
// where another user could have planted it: run as root, a link owned by
// neither root nor the owner of the directory that holds it; otherwise,
// in a sticky directory everyone may write, a link owned by neither this
// user nor the directory's owner (the rule of Linux's protected links).
// Then refused is the link's path as walked, and the result is an error.
// Windows has no such rule: it makes path current as set_current_dir does.
SysError enter_listed_dir(const std::string& path, std::string& refused);

// Goes back up through "..", but only into the directory parent; when ".."
// is another one, moved is set and the current directory stays as it was.
// No name is ever looked up, so nobody can steer where this leads. On
// Windows it leaves the directory last entered for the one held before it,
// and fails when no directory was entered.
SysError return_to_parent(const FileId& parent, bool& moved);

// Makes drive number (1 for A:, 2 for B: and so on) current. POSIX has no
// drive letters: it always fails with SysError::no_drives(). On Windows
// the current directory becomes the drive's own current directory, which
// the system keeps for every drive (its root when there is none); nothing
// changes when the drive is current already. A number outside 1 to 26 or
// a drive without a root fails.
SysError set_current_drive(int number);

// The drive of the current directory as a path begins with it ("C:"), or
// empty where it has none: always on POSIX, and on Windows on a share
// ("\\server\share\").
std::string current_drive();

// Remembers the current directory without naming it, so that the process
// can come back to it however deep or long its path is. On POSIX it is an
// open descriptor of the directory. On Windows it is a held handle with
// the directory's full name; coming back makes it the only directory held.
class SavedDir {
 public:
  SysError save();
  SysError restore() const;

 private:
  FileHandle dir_;
};

}  // namespace kelvrep
