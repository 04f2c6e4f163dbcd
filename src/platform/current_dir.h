#pragma once

#include <string>
#include <sys/types.h>

#include "platform/byte_stream.h"

namespace kelvrep {

// The process's current directory, as an absolute path without a trailing
// '/' ('/' at the root). Returns 0 or the errno of the failure, for example
// ENAMETOOLONG in a directory too deep to be named.
int query_current_dir(std::string& path);

// Makes path, relative or absolute, the current directory. 0 or errno.
int set_current_dir(const std::string& path);

// Makes the subdirectory name of the current directory current, refusing a
// symbolic link even if one was put in its place after it was found.
int enter_subdirectory(const std::string& name);

// Which directory a directory is, without its name.
struct DirIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirIdentity&) const = default;
};
// The identity of the current directory. 0 or errno.
int identify_current_dir(DirIdentity& id);

// Goes back up to the parent that was current before a subdirectory was
// entered: through "..", checked to be that same directory, so no depth of
// path gets in the way; by its name parent_path if it was moved meanwhile.
int return_to_parent(const DirIdentity& parent, const std::string& parent_path);

// There are no drive letters here: making a drive current always fails.
int set_current_drive(int number);

// Remembers the current directory without naming it, so that the process
// can come back to it however deep or long its path is.
class SavedDir {
 public:
  // 0 or the errno of the failure.
  int save();
  int restore() const;

 private:
  UniqueFd fd_;
};

}  // namespace kelvrep
