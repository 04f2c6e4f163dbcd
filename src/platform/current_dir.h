#pragma once

#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The process's current directory, as an absolute path without a trailing
// separator ('/' at the root). Fails in a directory too deep to be named.
SysError query_current_dir(std::string& path);

// Makes path, relative or absolute, the current directory.
SysError set_current_dir(const std::string& path);

// The identity of the current directory.
SysError identify_current_dir(FileId& id);

// The identities of the current directory's parent, its parent's parent
// and so on up to the root, nearest first. On failure ids holds those found.
SysError identify_ancestors(std::vector<FileId>& ids);

// Opens the subdirectory name of the current directory, refusing a symbolic
// link even if one was put in its place after it was found, and tells which
// directory it is.
SysError open_subdirectory(const std::string& name, FileHandle& dir, FileId& id);

// The same, for the subdirectory name of the directory open as parent:
// open so that its entries can be listed and its files opened.
SysError open_subdirectory_in(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id);

// Makes the directory open as dir the current one.
SysError enter_directory(const FileHandle& dir);

// Goes back up through "..", but only into the directory parent; when ".."
// is another one, moved is set and the current directory stays as it was.
// No name is ever looked up, so nobody can steer where this leads.
SysError return_to_parent(const FileId& parent, bool& moved);

// There are no drive letters here: making a drive current always fails.
SysError set_current_drive(int number);

// Remembers the current directory without naming it, so that the process
// can come back to it however deep or long its path is.
class SavedDir {
 public:
  SysError save();
  SysError restore() const;

 private:
  FileHandle dir_;
};

}  // namespace kelvrep
