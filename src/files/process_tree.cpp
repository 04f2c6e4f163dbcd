#include "files/process_tree.h"

#include <unordered_set>
#include <vector>

#include "files/process_files.h"
#include "files/shown_name.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_search.h"

namespace kelvrep {

namespace {

// One directory on the way down: how much of the walk's path names it,
// which directory it is, and its subdirectories, a snapshot taken when it
// was entered.
struct Level {
  std::size_t path_len = 0;
  DirIdentity id;
  FileSearch subdirs;
  int next = SEARCH_OK;  // the code of the search's current step
};

class Walk {
 public:
  Walk(RunState& state, std::string_view pattern) : state_(state), pattern_(pattern) {}

  // Walks the current directory, named top. Its ancestors count as being
  // walked already: a way back to one of them is a loop too.
  int run(const std::string& top, const DirIdentity& top_id, const std::vector<DirIdentity>& ancestors);

 private:
  std::string shown(const std::string& path) const { return shown_name(path, state_.err_terminal); }
  std::string path_of(const Level& level) const { return path_.substr(0, level.path_len); }
  // Takes the current directory, now named by path_, as the next level. 0,
  // or the status to end with.
  int push(const DirIdentity& id);
  // Goes into the subdirectory name of the deepest level. 0, or the status.
  int descend(const std::string& name);
  // Processes the deepest level's files and goes back up. 0, or the status.
  int finish_level();

  RunState& state_;
  std::string_view pattern_;
  // The full name of the deepest level, made from the top's name and those
  // of the levels below it; each level names its own by a prefix, so a tree
  // of any depth takes memory and time in proportion to its depth.
  std::string path_;
  // An explicit stack, so that the depth of a tree costs neither stack nor
  // descriptors: only the names of each level's subdirectories.
  std::vector<Level> levels_;
  std::unordered_set<DirIdentity, DirIdentityHash> on_path_;
  std::vector<DirIdentity> ancestors_;
  std::string top_;
};

// The name of the nth directory above path: "/a/b/c", 1 gives "/a/b".
std::string ancestor_name(std::string path, std::size_t n) {
  for (; n > 0 && path != "/"; --n) {
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return path;
}

int Walk::push(const DirIdentity& id) {
  Level& level = levels_.emplace_back();
  level.path_len = path_.size();
  level.id = id;
  on_path_.insert(id);
  level.next = level.subdirs.first("*", MASK_DIRECTORIES);
  if (level.next != SEARCH_OK && level.next != ERROR_NO_MORE_FILES) {
    report_error(state_.err, "Could not search directory", shown(path_), level.next);
    return level.next;
  }
  return 0;
}

int Walk::descend(const std::string& name) {
  if (path_ != "/") path_ += '/';
  path_ += name;
  const std::string& path = path_;
  UniqueFd fd;
  DirIdentity id;
  if (int rc = open_subdirectory(name, fd, id); rc != 0) {
    report_error(state_.err, "Could not enter directory", shown(path), rc);
    return 1;
  }
  if (on_path_.count(id) != 0) {
    // A bind mount or the like leads back up: walking on would process the
    // same files again, without end.
    std::string again;
    for (const Level& level : levels_) {
      if (level.id == id) again = path_of(level);
    }
    for (std::size_t i = 0; i < ancestors_.size() && again.empty(); ++i) {
      if (ancestors_[i] == id) again = ancestor_name(top_, i + 1);
    }
    std::fprintf(state_.err, "Not entering directory %s: it is %s again (a directory loop)\n", shown(path).c_str(),
                 shown(again).c_str());
    return 1;
  }
  if (int rc = enter_directory(fd); rc != 0) {
    report_error(state_.err, "Could not enter directory", shown(path), rc);
    return 1;
  }
  return push(id);
}

int Walk::finish_level() {
  const Level& level = levels_.back();
  if (!state_.quiet_mode) {
    std::fprintf(state_.out, "In Directory: %s\n", shown_name(path_, state_.out_terminal).c_str());
  }
  if (int result = process_files(state_, pattern_, path_); result != 0) return result;
  if (levels_.size() == 1) {
    levels_.pop_back();
    return 0;  // the top: never left
  }
  on_path_.erase(level.id);
  levels_.pop_back();
  const Level& parent = levels_.back();
  if (int rc = return_to_parent(parent.id); rc != 0) {
    if (rc == NOT_THE_PARENT) {
      std::fprintf(state_.err, "Could not return to directory %s: %s was moved out of it during the walk\n",
                   shown(path_of(parent)).c_str(), shown(path_).c_str());
    } else {
      report_error(state_.err, "Could not return to directory", shown(path_of(parent)), rc);
    }
    return 1;
  }
  path_.resize(parent.path_len);
  return 0;
}

int Walk::run(const std::string& top, const DirIdentity& top_id, const std::vector<DirIdentity>& ancestors) {
  top_ = top;
  ancestors_ = ancestors;
  on_path_.insert(ancestors.begin(), ancestors.end());
  path_ = top;
  if (int rc = push(top_id); rc != 0) return rc;
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == SEARCH_OK) {
      const std::string sub = level.subdirs.name();
      level.next = level.subdirs.next();
      if (sub.back() == '.') continue;  // ".", ".." and names the system would not keep
      if (int rc = descend(sub); rc != 0) return rc;
      continue;
    }
    if (level.next != ERROR_NO_MORE_FILES) {
      report_error(state_.err, "Could not search directory", shown(path_), level.next);
      return level.next;
    }
    if (int rc = finish_level(); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int process_tree(RunState& state, std::string_view pattern) {
  // The only name asked of the system: every level below is named from it.
  std::string top;
  DirIdentity top_id;
  std::vector<DirIdentity> ancestors;
  int rc = query_current_dir(top);
  if (rc == 0) rc = identify_current_dir(top_id);
  if (rc != 0) {
    report_error(state.err, "Could not name the current directory", rc);
    return 1;
  }
  // Ancestors out of reach are left out: the walk then knows only those it
  // could identify, and its own levels.
  (void)identify_ancestors(ancestors);
  return Walk(state, pattern).run(top, top_id, ancestors);
}

}  // namespace kelvrep
