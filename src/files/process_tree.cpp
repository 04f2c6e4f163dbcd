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

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

// One directory on the way down: its full name, made from its parent's and
// its own, which directory it is, and its subdirectories, a snapshot taken
// when it was entered.
struct Level {
  std::string path;
  DirIdentity id;
  FileSearch subdirs;
  int next = SEARCH_OK;  // the code of the search's current step
};

class Walk {
 public:
  Walk(RunState& state, std::string_view pattern) : state_(state), pattern_(pattern) {}

  int run(const std::string& top, const DirIdentity& top_id);

 private:
  std::string shown(const std::string& path) const { return shown_name(path, state_.err_terminal); }
  // Takes the current directory as the next level. 0, or the status to end with.
  int push(std::string path, const DirIdentity& id);
  // Goes into the subdirectory name of the deepest level. 0, or the status.
  int descend(const std::string& name);
  // Processes the deepest level's files and goes back up. 0, or the status.
  int finish_level();

  RunState& state_;
  std::string_view pattern_;
  // An explicit stack, so that the depth of a tree costs neither stack nor
  // descriptors: only the names of each level's subdirectories.
  std::vector<Level> levels_;
  std::unordered_set<DirIdentity, DirIdentityHash> on_path_;
};

int Walk::push(std::string path, const DirIdentity& id) {
  Level& level = levels_.emplace_back();
  level.path = std::move(path);
  level.id = id;
  on_path_.insert(id);
  level.next = level.subdirs.first("*", MASK_DIRECTORIES);
  if (level.next != SEARCH_OK && level.next != ERROR_NO_MORE_FILES) {
    report_error(state_.err, "Could not search directory", shown(level.path), level.next);
    return level.next;
  }
  return 0;
}

int Walk::descend(const std::string& name) {
  const std::string path = join(levels_.back().path, name);
  UniqueFd fd;
  DirIdentity id;
  if (int rc = open_subdirectory(name, fd, id); rc != 0) {
    report_error(state_.err, "Could not enter directory", shown(path), rc);
    return 1;
  }
  if (on_path_.count(id) != 0) {
    // A bind mount or the like leads back up: walking on would process the
    // same files again, without end.
    for (const Level& level : levels_) {
      if (level.id == id) {
        std::fprintf(state_.err, "Not entering directory %s: it is %s again (a directory loop)\n",
                     shown(path).c_str(), shown(level.path).c_str());
        break;
      }
    }
    return 1;
  }
  if (int rc = enter_directory(fd); rc != 0) {
    report_error(state_.err, "Could not enter directory", shown(path), rc);
    return 1;
  }
  return push(path, id);
}

int Walk::finish_level() {
  const Level& level = levels_.back();
  if (!state_.quiet_mode) {
    std::fprintf(state_.out, "In Directory: %s\n", shown_name(level.path, state_.out_terminal).c_str());
  }
  if (int result = process_files(state_, pattern_, level.path); result != 0) return result;
  if (levels_.size() == 1) {
    levels_.pop_back();
    return 0;  // the top: never left
  }
  const std::string child = level.path;
  on_path_.erase(level.id);
  levels_.pop_back();
  const Level& parent = levels_.back();
  if (int rc = return_to_parent(parent.id); rc != 0) {
    if (rc == NOT_THE_PARENT) {
      std::fprintf(state_.err, "Could not return to directory %s: %s was moved out of it during the walk\n",
                   shown(parent.path).c_str(), shown(child).c_str());
    } else {
      report_error(state_.err, "Could not return to directory", shown(parent.path), rc);
    }
    return 1;
  }
  return 0;
}

int Walk::run(const std::string& top, const DirIdentity& top_id) {
  if (int rc = push(top, top_id); rc != 0) return rc;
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
      report_error(state_.err, "Could not search directory", shown(level.path), level.next);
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
  int rc = query_current_dir(top);
  if (rc == 0) rc = identify_current_dir(top_id);
  if (rc != 0) {
    report_error(state.err, "Could not name the current directory", rc);
    return 1;
  }
  return Walk(state, pattern).run(top, top_id);
}

}  // namespace kelvrep
