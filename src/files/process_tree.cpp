#include "files/process_tree.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "files/look_ahead.h"
#include "files/process_files.h"
#include "files/tree_walker.h"
#include "files/tuning.h"
#include "files/walk_ahead.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// Tells a failure the walk met; whether the run goes on after it.
bool told(FileRun& run, const WalkedDir& met) {
  const Report& report = run.report;
  const auto shown = [&](const std::string& path) { return report.err_name(path); };
  switch (met.failure) {
    case WalkedDir::Failure::none: return true;
    case WalkedDir::Failure::enter:
      report_error(report.error_out(), "Could not enter directory", shown(met.path), met.err);
      break;
    case WalkedDir::Failure::loop:
      std::fprintf(report.error_out(), "Not entering directory %s: it is %s again (a directory loop)\n",
                   shown(met.path).c_str(), shown(met.again).c_str());
      break;
    case WalkedDir::Failure::search:
      report_error(report.error_out(), "Could not search directory", shown(met.path), met.err);
      break;
    case WalkedDir::Failure::return_to:
      report_error(report.error_out(), "Could not return to directory", shown(met.path), met.err);
      break;
    case WalkedDir::Failure::moved:
      std::fprintf(report.error_out(), "Could not return to directory %s: %s was moved out of it during the walk\n",
                   shown(met.path).c_str(), shown(met.again).c_str());
      break;
  }
  // With --keep-going, a directory that cannot be walked is told and left
  // out, and the walk goes on with the next.
  if (met.ends) return false;
  run.failed = true;
  return true;
}

// The files of the directory the walk met, in their turn, queued ahead
// with the workers as unit, if it was.
Status process_walked(FileRun& run, std::string_view pattern, const std::string& top, const std::string& where,
                      WalkedDir& met, const DirJobs* unit) {
  const Report& report = run.report;
  if (!report.quiet) std::fprintf(report.line_out(), "In Directory: %s\n", report.out_name(met.path).c_str());
  // Its files, in messages, by their path from where the run started.
  std::string below = met.path.substr(std::min(met.path.size(), top.size()));
  if (!below.empty() && below.front() == PATH_SEPARATOR) below.erase(0, 1);
  run.report.where = below.empty() ? where : where + below + PATH_SEPARATOR;
  if (process_files(run, pattern, met.dir, met.path, unit, &met.files, met.files_step) == Status::ok) {
    return Status::ok;
  }
  if (!run.keep_going) return Status::failed;
  run.failed = true;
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
  if (err) {
    report_error(run.report.error_out(), "Could not name the current directory", err);
    return Status::failed;
  }
  // Ancestors out of reach are left out: the walk then knows only those it
  // could identify, and its own levels.
  (void)identify_ancestors(top_dir, ancestors);
  const std::string where = run.report.where;
  TreeWalker walker(std::move(walked), top, info.id, std::move(ancestors), pattern, run.keep_going);
  // On several processors the walk runs ahead on a thread of its own, and
  // the files of the directories to come are made ready while those before
  // them are renamed. Only where descriptors are plenty: the directories
  // and files held ahead must not take those the run needs.
  std::optional<WalkAhead> ahead;
  if (run.ahead != nullptr && open_files_allowed() >= tuning::FILES_FOR_SCOUTING) {
    ahead.emplace(run.ahead->pool(), walker);
  }
  if (ahead && ahead->running()) {
    LookAhead::Pool& pool = run.ahead->pool();
    DirJobs unit;
    while (pool.next_ahead(unit)) {
      WalkedDir& met = *unit.walked();
      if (met.failure != WalkedDir::Failure::none) {
        // Taken from the queue, as a directory's turn takes it.
        pool.begin(unit, 0, [&](const DirJobs& next) { return next.same(unit); });
        pool.end();
        if (!told(run, met)) return Status::failed;
        continue;
      }
      if (process_walked(run, pattern, top, where, met, &unit) != Status::ok) return Status::failed;
    }
    return Status::ok;
  }
  for (WalkedDir met; walker.next(met);) {
    if (met.failure != WalkedDir::Failure::none) {
      if (!told(run, met)) return Status::failed;
      continue;
    }
    if (process_walked(run, pattern, top, where, met, nullptr) != Status::ok) return Status::failed;
  }
  return Status::ok;
}

}  // namespace kelvrep
