#pragma once

#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The current directory, and the directories the program works in. On
// POSIX the current directory is the process's own, and the program never
// changes it: it works in a directory through a descriptor of it. On
// Windows the layer keeps a current directory of its own and never changes
// the process's (that one has a length limit and would follow a directory
// that is moved), and knows each directory handle it opened by its full
// name. There a directory opened below another holds that one too, open
// without delete sharing, and so on up to the one opened first, so that
// none of them can be renamed, removed or swapped for a junction while the
// program works below it.

// The current directory as an absolute path: without a trailing separator
// except at a root ("/" on POSIX; "C:\" or "\\server\share\" on Windows).
// On POSIX it fails where the system cannot name it (a directory too
// deep, or one removed); on Windows it cannot fail.
SysError query_current_dir(std::string& path);

// Makes path, relative or absolute, the current directory, following
// links. On Windows path is made full as the system would: against the
// current directory ("x"), its root ("\x"), or another drive's current
// directory ("D:x"). The program itself only ever makes a drive current
// (set_current_drive); this is for tests.
SysError set_current_dir(const std::string& path);

// Opens the directory path, relative (to the current directory) or
// absolute, following links as the system would, and tells which
// directory it is. On Windows path is made full as set_current_dir makes
// it.
SysError open_directory(const std::string& path, FileHandle& dir, FileId& id);

// The directory open as dir as an absolute path, as query_current_dir
// gives the current one's. On POSIX it fails where the system cannot name
// it (no /proc, a directory too deep, or one removed).
SysError name_directory(const FileHandle& dir, std::string& path);

// The identities of the parent of the directory open as dir, its parent's
// parent and so on up to the root, nearest first. On failure ids holds
// those found. POSIX climbs through ".."; Windows opens each shorter prefix
// of the directory's full name.
SysError identify_ancestors(const FileHandle& dir, std::vector<FileId>& ids);

// Opens the subdirectory name of the directory open as parent, refusing a
// symbolic link (on Windows any reparse point: a junction too) even if
// one was put in its place after it was found, and tells which directory
// it is: open so that its entries can be listed and its files opened.
SysError open_subdirectory(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id);

// Opens the directory path, relative to the directory open as from or
// absolute, following the links in it as the system would, one name at a
// time through descriptors so that what was looked at is what is opened.
// A link is not followed where another user could have planted it: run as
// root, a link owned by neither root nor the owner of the directory that
// holds it; otherwise, in a sticky directory everyone may write, a link
// owned by neither this user nor the directory's owner (the rule of
// Linux's protected links). Then refused is the link's path as walked, and
// the result is an error. Windows has no such rule: it opens path made
// full against from's name.
SysError open_listed_dir(const FileHandle& from, const std::string& path, FileHandle& dir, FileId& id,
                         std::string& refused);

// Opens the directory above the one open as dir through "..", but only if
// it is the directory parent; when ".." is another one, moved is set and
// up is left as it was. No name is ever looked up, so nobody can steer
// where this leads. On Windows, where every directory above is held, it
// is the one dir was opened in.
SysError open_parent(const FileHandle& dir, const FileId& parent, FileHandle& up, bool& moved);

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

}  // namespace kelvrep
