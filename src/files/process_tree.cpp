#include "files/process_tree.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/dir_walk.h"
#include "files/look_ahead.h"
#include "files/messages.h"
#include "files/process_files.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "files/tree_scout.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// What the walk keeps of a level: how much of its path names it, and, for
// a directory without subdirectories, its files, listed from the same
// reading since nothing comes between. One with subdirectories lists its
// files again once they are done, and keeps none meanwhile.
struct Held {
  std::size_t path_len = 0;
  FileSearch files;
  SearchStep files_step = SearchStep::failed;
  bool files_listed = false;
};

class Walk {
 public:
  Walk(FileRun& run, std::string_view pattern, const std::vector<FileId>& ancestors)
      : run_(run),
        report_(run.state.report),
        pattern_(pattern),
        walk_(ancestors),
        ancestors_(ancestors),
        where_(run.state.report.where) {}

  // Walks the directory open as top_dir, named top, whose identity is
  // top_id.
  Status run(FileHandle top_dir, const std::string& top, const FileId& top_id);

 private:
  std::string path_of(std::size_t level) const { return path_.substr(0, walk_.at(level).extra.path_len); }
  // Lists the directory open as dir, now named by path_, and takes it as
  // the deepest level.
  Status push(FileHandle dir, const FileId& id);
  // Goes into the subdirectory name of the deepest level.
  Status descend(const std::string& name);
  // Processes the deepest level's files and goes back up.
  Status finish_level();
  // Goes back up into the level parent, which must be the directory above.
  Status return_up(std::size_t parent);

  // The deepest level, open: the one walk holds no other, so that the
  // depth of a tree costs no descriptors.
  FileHandle here_;

  FileRun& run_;
  const Report& report_;
  std::string_view pattern_;
  DirWalk<Held> walk_;
  // The full name of the deepest level, made from the top's name and those
  // of the levels below it; each level names its own by a prefix, so a tree
  // of any depth takes memory and time in proportion to its depth.
  std::string path_;
  std::vector<FileId> ancestors_;
  std::string top_;
  std::string where_;  // the top, as messages name it from where the run started
};

// The name of the nth directory above path: "/a/b/c", 1 gives "/a/b".
std::string ancestor_name(std::string path, std::size_t n) {
  for (; n > 0 && path != "/"; --n) {
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return path;
}

Status Walk::push(FileHandle dir, const FileId& id) {
  FileSearch subdirs;
  Held held;
  held.path_len = path_.size();
  if (subdirs.first_both(dir, "*", Wanted::directories, held.files, pattern_, Wanted::files, held.files_step) ==
      SearchStep::failed) {
    tell(report_, Msg::search_dir, {.name = as_given(path_)}, subdirs.error());
    return Status::failed;
  }
  held.files_listed = !DirWalk<Held>::has_subdirs(subdirs.names());
  if (!held.files_listed) held.files = FileSearch();
  walk_.push(id, std::move(held), subdirs.take_names());
  here_ = std::move(dir);
  return Status::ok;
}

Status Walk::descend(const std::string& name) {
  const std::size_t parent_len = path_.size();
  path_ = join_path(path_, name);
  const std::string& path = path_;
  // With --keep-going, a directory that cannot be walked is told and left
  // out, and the walk goes on with the next.
  const auto left_out = [&] {
    if (!run_.config.keep_going) return Status::failed;
    run_.state.failed = true;
    path_.resize(parent_len);
    return Status::ok;
  };
  FileHandle dir;
  FileId id;
  if (SysError err = open_subdirectory(here_, name, dir, id)) {
    tell(report_, Msg::enter_dir, {.name = as_given(path)}, err);
    return left_out();
  }
  if (walk_.on_path(id)) {
    // A bind mount or the like leads back up: walking on would process the
    // same files again, without end.
    std::string again;
    for (std::size_t i = 0; i < walk_.depth(); ++i) {
      if (walk_.at(i).id == id) again = path_of(i);
    }
    for (std::size_t i = 0; i < ancestors_.size() && again.empty(); ++i) {
      if (ancestors_[i] == id) again = ancestor_name(top_, i + 1);
    }
    tell(report_, Msg::directory_loop, {.name = as_given(path), .other = as_given(again)});
    return left_out();
  }
  if (push(std::move(dir), id) == Status::ok) return Status::ok;
  // Not searched: the walk is still where it was, in the directory above.
  return left_out();
}

Status Walk::return_up(std::size_t parent) {
  bool moved = false;
  FileHandle up;
  if (SysError err = open_parent(here_, walk_.at(parent).id, up, moved)) {
    tell(report_, Msg::return_dir, {.name = as_given(path_of(parent))}, err);
    return Status::failed;
  }
  if (moved) {
    tell(report_, Msg::dir_moved, {.name = as_given(path_of(parent)), .other = as_given(path_)});
    return Status::failed;
  }
  here_ = std::move(up);
  return Status::ok;
}

Status Walk::finish_level() {
  auto& level = walk_.deepest();
  if (!report_.quiet) std::fprintf(report_.line_out(), "In Directory: %s\n", report_.out_name(path_).c_str());
  Held& held = level.extra;
  // Its files, in messages, by their path from where the run started.
  std::string below = path_.substr(std::min(path_.size(), top_.size()));
  if (!below.empty() && below.front() == PATH_SEPARATOR) below.erase(0, 1);
  run_.state.report.where = below.empty() ? where_ : where_ + below + PATH_SEPARATOR;
  if (process_files(run_, pattern_, here_, path_, &level.id, held.files_listed ? &held.files : nullptr,
                    held.files_step) != Status::ok) {
    if (!run_.config.keep_going) return Status::failed;
    run_.state.failed = true;
  }
  walk_.pop();
  if (walk_.depth() == 0) return Status::ok;  // the top: never left
  const std::size_t parent = walk_.depth() - 1;
  if (return_up(parent) != Status::ok) return Status::failed;
  path_.resize(walk_.at(parent).extra.path_len);
  return Status::ok;
}

Status Walk::run(FileHandle top_dir, const std::string& top, const FileId& top_id) {
  top_ = top;
  path_ = top;
  if (push(std::move(top_dir), top_id) != Status::ok) return Status::failed;
  std::string sub;
  for (;;) {
    switch (walk_.next(sub)) {
      case DirWalk<Held>::Step::descend:
        if (descend(sub) != Status::ok) return Status::failed;
        break;
      case DirWalk<Held>::Step::finish:
        if (finish_level() != Status::ok) return Status::failed;
        break;
      case DirWalk<Held>::Step::done: return Status::ok;
    }
  }
}

}  // namespace

Status process_tree(FileRun& run, std::string_view pattern, const FileHandle& top_dir, const std::string& here) {
  // The only name asked of the system: every level below is named from it.
  std::string top = here;
  FileHandle walked;
  FileInfo info;
  std::vector<FileId> ancestors;
  SysError err = top.empty() ? name_directory(top_dir, top) : SysError();
  if (!err) err = duplicate(top_dir, walked);
  if (!err) err = file_info(walked, info);
  const FileId top_id = info.id;
  if (err) {
    tell(run.state.report, Msg::name_current, {}, err);
    return Status::failed;
  }
  // Ancestors out of reach are left out: the walk then knows only those it
  // could identify, and its own levels.
  (void)identify_ancestors(top_dir, ancestors);
  // On several processors, the files of the directories to come are made
  // ready while those before them are renamed. Only where descriptors are
  // plenty: the directories and files held ahead must not take those the
  // walk needs.
  std::optional<TreeScout> scout;
  if (run.pools.ahead() != nullptr && open_files_allowed() >= tuning::FILES_FOR_SCOUTING) {
    scout.emplace(run.pools.ahead()->pool(), pattern, top_dir, top_id, ancestors);
  }
  return Walk(run, pattern, ancestors).run(std::move(walked), top, top_id);
}

}  // namespace kelvrep
