#include "files/process_tree.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "files/process_files.h"
#include "files/shown_name.h"
#include "files/tree_scout.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// One directory on the way down: how much of the walk's path names it,
// which directory it is, and its subdirectories, a snapshot taken when it
// was entered.
struct Level {
  std::size_t path_len = 0;
  FileId id;
  FileSearch subdirs;
  SearchStep next = SearchStep::entry;  // the search's current step
  // A directory without subdirectories has its files listed from the same
  // reading, since nothing comes between; one with them lists its files
  // again once they are done, and keeps none meanwhile.
  FileSearch files;
  SearchStep files_step = SearchStep::failed;
  bool files_listed = false;
};

class Walk {
 public:
  Walk(FileRun& run, std::string_view pattern) : run_(run), report_(run.report), pattern_(pattern) {}

  // Walks the current directory, named top. Its ancestors count as being
  // walked already: a way back to one of them is a loop too.
  Status run(const std::string& top, const FileId& top_id, const std::vector<FileId>& ancestors);

 private:
  std::string shown(const std::string& path) const { return report_.err_name(path); }
  std::string path_of(const Level& level) const { return path_.substr(0, level.path_len); }
  // Takes the current directory, now named by path_, as the next level.
  Status push(const FileId& id);
  // Goes into the subdirectory name of the deepest level.
  Status descend(const std::string& name);
  // Processes the deepest level's files and goes back up.
  Status finish_level();

  FileRun& run_;
  const Report& report_;
  std::string_view pattern_;
  // The full name of the deepest level, made from the top's name and those
  // of the levels below it; each level names its own by a prefix, so a tree
  // of any depth takes memory and time in proportion to its depth.
  std::string path_;
  // An explicit stack, so that the depth of a tree costs neither stack nor
  // descriptors: only the names of each level's subdirectories.
  std::vector<Level> levels_;
  std::unordered_set<FileId, FileIdHash> on_path_;
  std::vector<FileId> ancestors_;
  std::string top_;
};

// ".", ".." and names the system would not keep: never walked into.
bool is_skipped(const std::string& name) { return name.back() == '.'; }

// The name of the nth directory above path: "/a/b/c", 1 gives "/a/b".
std::string ancestor_name(std::string path, std::size_t n) {
  for (; n > 0 && path != "/"; --n) {
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return path;
}

Status Walk::push(const FileId& id) {
  Level& level = levels_.emplace_back();
  level.path_len = path_.size();
  level.id = id;
  on_path_.insert(id);
  level.next =
      level.subdirs.first_both("*", Wanted::directories, level.files, pattern_, Wanted::files, level.files_step);
  if (level.next == SearchStep::failed) {
    report_error(report_.err, "Could not search directory", shown(path_), level.subdirs.error());
    return Status::failed;
  }
  const std::vector<std::string>& subdirs = level.subdirs.names();
  level.files_listed = std::all_of(subdirs.begin(), subdirs.end(), [](const std::string& n) { return is_skipped(n); });
  if (!level.files_listed) level.files = FileSearch();
  return Status::ok;
}

Status Walk::descend(const std::string& name) {
  path_ = join_path(path_, name);
  const std::string& path = path_;
  FileHandle dir;
  FileId id;
  if (SysError err = open_subdirectory(name, dir, id)) {
    report_error(report_.err, "Could not enter directory", shown(path), err);
    return Status::failed;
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
    std::fprintf(report_.err, "Not entering directory %s: it is %s again (a directory loop)\n", shown(path).c_str(),
                 shown(again).c_str());
    return Status::failed;
  }
  if (SysError err = enter_directory(dir)) {
    report_error(report_.err, "Could not enter directory", shown(path), err);
    return Status::failed;
  }
  return push(id);
}

Status Walk::finish_level() {
  Level& level = levels_.back();
  if (!report_.quiet) std::fprintf(report_.out, "In Directory: %s\n", report_.out_name(path_).c_str());
  if (process_files(run_, pattern_, path_, &level.id, level.files_listed ? &level.files : nullptr, level.files_step) !=
      Status::ok) {
    return Status::failed;
  }
  if (levels_.size() == 1) {
    levels_.pop_back();
    return Status::ok;  // the top: never left
  }
  on_path_.erase(level.id);
  levels_.pop_back();
  const Level& parent = levels_.back();
  bool moved = false;
  if (SysError err = return_to_parent(parent.id, moved)) {
    report_error(report_.err, "Could not return to directory", shown(path_of(parent)), err);
    return Status::failed;
  }
  if (moved) {
    std::fprintf(report_.err, "Could not return to directory %s: %s was moved out of it during the walk\n",
                 shown(path_of(parent)).c_str(), shown(path_).c_str());
    return Status::failed;
  }
  path_.resize(parent.path_len);
  return Status::ok;
}

Status Walk::run(const std::string& top, const FileId& top_id, const std::vector<FileId>& ancestors) {
  top_ = top;
  ancestors_ = ancestors;
  on_path_.insert(ancestors.begin(), ancestors.end());
  path_ = top;
  if (push(top_id) != Status::ok) return Status::failed;
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next == SearchStep::entry) {
      const std::string sub = level.subdirs.name();
      level.next = level.subdirs.next();
      if (is_skipped(sub)) continue;
      if (descend(sub) != Status::ok) return Status::failed;
      continue;
    }
    if (finish_level() != Status::ok) return Status::failed;
  }
  return Status::ok;
}

}  // namespace

Status process_tree(FileRun& run, std::string_view pattern) {
  // The only name asked of the system: every level below is named from it.
  std::string top;
  FileId top_id;
  std::vector<FileId> ancestors;
  SysError err = query_current_dir(top);
  if (!err) err = identify_current_dir(top_id);
  if (err) {
    report_error(run.report.err, "Could not name the current directory", err);
    return Status::failed;
  }
  // Ancestors out of reach are left out: the walk then knows only those it
  // could identify, and its own levels.
  (void)identify_ancestors(ancestors);
  // On several processors, the files of the directories to come are made
  // ready while those before them are renamed. Only where descriptors are
  // plenty: the directories and files held ahead must not take those the
  // walk needs.
  constexpr unsigned long FILES_FOR_SCOUTING = 1024;
  std::optional<TreeScout> scout;
  if (run.preparers != nullptr && open_files_allowed() >= FILES_FOR_SCOUTING) {
    scout.emplace(*run.preparers, pattern, top_id, ancestors);
  }
  return Walk(run, pattern).run(top, top_id, ancestors);
}

}  // namespace kelvrep
