#include "files/process_tree.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/dir_walk.h"
#include "files/look_ahead.h"
#include "files/messages.h"
#include "files/process_files.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "files/tree_walker.h"
#include "files/tuning.h"
#include "files/walk_ahead.h"
#include "platform/current_dir.h"
#include "platform/dir_stamp.h"
#include "platform/file_ops.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// The turns of a tree's directories, from what the walk met: each
// directory's files, and each failure told, in the walk's order.
class TreeTurns {
 public:
  TreeTurns(FileRun& run, const TreeNames& names, const std::string& top)
      : run_(run), names_(names), top_(top), where_(run.state.report.where) {}

  // Takes what the walk ahead queued with the workers, in its order.
  Status take_queued(LookAhead::Pool& pool);
  // Walks in turn.
  Status walk(TreeWalker& walker);

 private:
  // A failure the walk met, told; whether the run goes on.
  bool goes_on_after_failure(const WalkedDir& met) {
    return tell_walk_failure(run_.state.report, met, run_.state.failed);
  }
  // The directory met could not be searched again in its turn, for err:
  // told as the walk tells it; whether the run goes on.
  Status search_failed(const WalkedDir& met, SysError err) {
    WalkedDir failed;
    failed.failure = WalkedDir::Failure::search;
    failed.path = met.path;
    failed.err = err;
    failed.ends = !run_.config.keep_going;
    return goes_on_after_failure(failed) ? Status::ok : Status::failed;
  }
  // The turn of a directory listed ahead whose listing does not stand: it
  // is listed again, its subdirectories the first listing did not have are
  // walked, and then its files, as the new listing has them.
  Status listed_again(WalkedDir& met);
  // The files of the directory the walk met, in their turn; queued: it is
  // the next unit queued with the workers.
  Status files_of(WalkedDir& met, bool queued);

  FileRun& run_;
  const TreeNames& names_;
  const std::string& top_;
  std::string where_;  // the top, as messages name it from where the run started
};

Status TreeTurns::take_queued(LookAhead::Pool& pool) {
  DirJobs unit;
  while (pool.next_ahead(unit)) {
    WalkedDir& met = *unit.walked();
    if (met.failure != WalkedDir::Failure::none) {
      // Taken from the queue, as a directory's turn takes it.
      pool.begin_ahead();
      pool.end();
      if (!goes_on_after_failure(met)) return Status::failed;
      continue;
    }
    // The listing stands only while the directory's stamp says nothing
    // changed in it since.
    DirStamp now;
    bool gone = false;
    const bool looked = !dir_stamp(met.dir, now, gone);
    if (looked && gone) {
      // Removed before its turn: a run in turn would never have met it.
      pool.skip_ahead();
      continue;
    }
    if (looked && listing_stands(met.stamp, met.listed_at, now)) {
      if (files_of(met, true) != Status::ok) return Status::failed;
      continue;
    }
    pool.skip_ahead();
    if (listed_again(met) != Status::ok) return Status::failed;
  }
  return Status::ok;
}

Status TreeTurns::walk(TreeWalker& walker) {
  for (WalkedDir met; walker.next(met);) {
    if (met.failure != WalkedDir::Failure::none) {
      if (!goes_on_after_failure(met)) return Status::failed;
      continue;
    }
    if (files_of(met, false) != Status::ok) return Status::failed;
  }
  return Status::ok;
}

Status TreeTurns::listed_again(WalkedDir& met) {
  DirListing listing = list_directory(met.dir, names_);
  if (listing.err) return search_failed(met, listing.err);
  const std::unordered_set<std::string_view> walked(met.subdirs.begin(), met.subdirs.end());
  PackedNames fresh;
  for (const std::string_view name : listing.subdirs) {
    if (!DirWalk<int>::skipped(name) && walked.count(name) == 0) fresh.push_back(name);
  }
  if (!fresh.empty()) {
    // Walked in turn from here, the way the walk ahead went: the
    // directories above count as being walked, for loops.
    std::vector<FileId> ancestors;
    (void)identify_ancestors(met.dir, ancestors);
    FileHandle dir;
    if (SysError err = duplicate(met.dir, dir)) return search_failed(met, err);
    TreeWalker walker(std::move(dir), met.path, met.id, ancestors, names_, run_.config.keep_going, &fresh);
    if (walk(walker) != Status::ok) return Status::failed;
  }
  met.files = std::move(listing.files);
  met.files_step = listing.files_step;
  return files_of(met, false);
}

Status TreeTurns::files_of(WalkedDir& met, bool queued) {
  const Report& report = run_.state.report;
  if (!report.quiet) std::fprintf(report.line_out(), "In Directory: %s\n", report.out_name(met.path).c_str());
  // Its files, in messages, by their path from where the run started.
  std::string below = met.path.substr(std::min(met.path.size(), top_.size()));
  if (!below.empty() && below.front() == PATH_SEPARATOR) below.erase(0, 1);
  run_.state.report.where = below.empty() ? where_ : where_ + below + PATH_SEPARATOR;
  if (process_files(run_, names_.pattern, met.dir, met.path, queued, &met.files, met.files_step) == Status::ok) {
    return Status::ok;
  }
  if (!run_.config.keep_going) return Status::failed;
  run_.state.failed = true;
  return Status::ok;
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
  const TreeNames names{.pattern = std::string(pattern),
                        .files = {.also = run.config.include, .never = run.config.exclude},
                        .dirs = {.also = {}, .never = run.config.exclude_dir}};
  TreeWalker walker(std::move(walked), top, top_id, ancestors, names, run.config.keep_going);
  TreeTurns turns(run, names, top);
  // On several processors the walk runs ahead on a thread of its own, and
  // the files of the directories to come are made ready while those before
  // them are renamed: only where descriptors are plenty (the directories
  // and files held ahead must not take those the run needs), and where a
  // directory's stamp says whether a listing of it still stands.
  std::optional<WalkAhead> ahead;
  if (run.pools.ahead() != nullptr && open_files_allowed() >= tuning::FILES_FOR_SCOUTING && dir_stamps_trusted()) {
    ahead.emplace(run.pools.ahead()->pool(), walker);
  }
  if (ahead && ahead->running()) return turns.take_queued(run.pools.ahead()->pool());
  return turns.walk(walker);
}

}  // namespace kelvrep
