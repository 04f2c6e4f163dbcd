#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "platform/byte_stream.h"

namespace kelvrep {

// The process's current directory, as an absolute path without a trailing
// '/' ('/' at the root). Returns 0 or the errno of the failure, for example
// ENAMETOOLONG in a directory too deep to be named.
int query_current_dir(std::string& path);

// Makes path, relative or absolute, the current directory. 0 or errno.
int set_current_dir(const std::string& path);

// Which directory a directory is, without its name.
struct DirIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirIdentity&) const = default;
};

struct DirIdentityHash {
  std::size_t operator()(const DirIdentity& id) const noexcept {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.ino) * 1000003u ^
                                           static_cast<unsigned long long>(id.dev));
  }
};

// The identity of the current directory. 0 or errno.
int identify_current_dir(DirIdentity& id);

// The identities of the current directory's parent, its parent's parent
// and so on up to the root, nearest first. 0 or errno.
int identify_ancestors(std::vector<DirIdentity>& ids);

// Opens the subdirectory name of the current directory, refusing a symbolic
// link even if one was put in its place after it was found, and tells which
// directory it is. 0 or errno.
int open_subdirectory(const std::string& name, UniqueFd& fd, DirIdentity& id);

// Makes the directory open as fd the current one. 0 or errno.
int enter_directory(const UniqueFd& fd);

// What return_to_parent gives when ".." is not the directory recorded: the
// current directory was moved out of it.
constexpr int NOT_THE_PARENT = -1;

// Goes back up through "..", but only into the directory parent: 0, errno,
// or NOT_THE_PARENT, and then the current directory stays as it was. No
// name is ever looked up, so nobody can steer where this leads.
int return_to_parent(const DirIdentity& parent);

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
