#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_info.h"
#include "platform/packed_names.h"

namespace kelvrep {

// The order a tree is walked in (see TreeWalker), which is the order its
// directories' files are renamed in: each directory's subdirectories
// first, in the order they were listed (by name), each walked whole before
// the next; then the directory's own files. Names that end in '.' (".", ".." and names the system would not
// keep) are never walked into, and neither is a directory that is already
// on the way down (a loop). The walk keeps an explicit stack, so that the
// depth of a tree costs neither stack nor descriptors: only the names of
// each level's subdirectories and what the caller keeps with a level.
template <class Extra>
class DirWalk {
 public:
  struct Level {
    FileId id;
    Extra extra;
    PackedNames subdirs;
    std::size_t next = 0;  // the next of subdirs to go into
  };

  // What comes next: going into the subdirectory name of the deepest
  // level, finishing the deepest level, whose subdirectories are done, or
  // nothing, the top being finished.
  enum class Step { descend, finish, done };

  static bool skipped(std::string_view name) { return name.empty() || name.back() == '.'; }
  // Whether a directory listed these subdirectories has any to walk into.
  static bool has_subdirs(const PackedNames& subdirs) {
    return !std::all_of(subdirs.begin(), subdirs.end(), [](std::string_view n) { return skipped(n); });
  }

  // Directories that count as being walked already: a way back to one of
  // them is a loop too.
  explicit DirWalk(const std::vector<FileId>& ancestors) : on_path_(ancestors.begin(), ancestors.end()) {}

  // Whether the directory id is on the way down.
  bool on_path(const FileId& id) const { return on_path_.count(id) != 0; }
  // Takes the directory id, with its subdirectories, as the deepest level:
  // the top, or the one the last descend named. It must not be on the way
  // down already.
  Level& push(const FileId& id, Extra extra, PackedNames subdirs) {
    on_path_.insert(id);
    return levels_.emplace_back(Level{id, std::move(extra), std::move(subdirs), 0});
  }
  Step next(std::string& name) {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.subdirs.size()) return Step::finish;
      const std::string_view sub = level.subdirs[level.next++];
      if (skipped(sub)) continue;
      name = sub;
      return Step::descend;
    }
    return Step::done;
  }
  // After a finish: the deepest level is done with.
  void pop() {
    on_path_.erase(levels_.back().id);
    levels_.pop_back();
  }

  std::size_t depth() const { return levels_.size(); }
  Level& deepest() { return levels_.back(); }
  const Level& at(std::size_t i) const { return levels_[i]; }

 private:
  std::vector<Level> levels_;
  std::unordered_set<FileId, FileIdHash> on_path_;
};

}  // namespace kelvrep
