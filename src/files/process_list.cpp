#include "files/process_list.h"

#include <cinttypes>
#include <cstring>
#include <string>
#include <unordered_set>

#include "files/dir_flusher.h"
#include "files/file_rewrite.h"
#include "files/progress.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// After a failure, already told: whether the run goes on, as with --keep-going.
bool went_on(FileRun& run) {
  if (!run.keep_going) return false;
  run.failed = true;
  return true;
}

// The directory where files were renamed last, to be put on the disk once
// the run leaves it.
struct Renamed {
  FileId id;
  FileHandle dir;
  std::string shown;

  Status hand_over(FileRun& run) {
    if (!dir.valid()) return Status::ok;
    if (run.flusher != nullptr) {
      run.flusher->add(std::move(dir), shown);
      return Status::ok;
    }
    const SysError err = flush_dir(dir);
    (void)dir.close();
    if (!err) return Status::ok;
    report_error(run.report.error_out(), "Could not flush directory", run.report.err_name(shown), err);
    return Status::failed;
  }
};

// One name of the list, from the starting directory.
Status do_name(FileRun& run, const FileHandle& start, const std::string& name, std::unordered_set<std::string>& done,
               Renamed& renamed) {
  Report& report = run.report;
  const std::size_t at = last_name_at(name);
  const std::string where = name.substr(0, at);
  const std::string last = name.substr(at);
  // The name's directory, open for its file; the starting one itself for a
  // name without one.
  FileHandle dir;
  FileId id;
  std::string refused;
  if (SysError err = open_listed_dir(start, where, dir, id, refused)) {
    if (!refused.empty()) {
      std::fprintf(report.error_out(), "Not followed: %s: the link %s belongs to another user\n",
                   report.err_name(name).c_str(), report.err_name(refused).c_str());
    } else {
      report_error(report.error_out(), "Could not enter directory", report.err_name(where.empty() ? "." : where), err);
    }
    return Status::failed;
  }
  if (!(id == renamed.id)) {
    if (renamed.hand_over(run) != Status::ok) return Status::failed;
    renamed.id = id;
    run.append_only = -1;
  }
  // The same file by another path (a, ./a, d/../a) is still the same name
  // in the same directory; the file itself is a new one once replaced.
  std::string key(reinterpret_cast<const char*>(&id), sizeof id);
  key += last;
  if (!done.insert(std::move(key)).second) return Status::ok;
  bool regular = false;
  // A missing file, or one that cannot be looked at, is told as its open's failure.
  if (!is_regular_entry(dir, last.empty() ? "." : last, regular) && !regular) {
    std::fprintf(report.error_out(), "Not a regular file: %s\n", report.err_name(name).c_str());
    return Status::failed;
  }
  report.where = where;
  if (report.progress != nullptr) report.progress->in_directory(where.empty() ? "." : where);
  const std::uint64_t renames = run.counters.renames;
  const Status status = rewrite_in_turn(run, dir, last);
  if (run.counters.renames != renames && !renamed.dir.valid()) {
    renamed.shown = where.empty() ? "." : where;
    if (SysError err = open_dir_to_flush(dir, renamed.dir)) {
      report_error(report.error_out(), "Could not flush directory", report.err_name(renamed.shown), err);
      return Status::failed;
    }
  }
  return status;
}

}  // namespace

Status process_list(FileRun& run, NameList& list, const std::string& list_shown) {
  Report& report = run.report;
  report.by_path = true;
  report.lines_by_path = true;
  FileHandle start;
  if (SysError err = open_current_dir(start)) {
    report_error(report.error_out(), "Could not open the current directory", err);
    return Status::failed;
  }
  // Held for the whole run: the one thing that grows with the list.
  std::unordered_set<std::string> done;
  Renamed renamed;
  Status status = Status::ok;
  for (bool more = true; more;) {
    const NameList::Step step = list.next();
    const std::string at = with_commas(list.position());
    switch (step) {
      case NameList::Step::name: break;
      case NameList::Step::end: more = false; continue;
      case NameList::Step::empty:
        std::fprintf(report.error_out(),
                     "kelvrep: name %s in the list is empty (is it NUL-separated? use find -print0)\n", at.c_str());
        status = Status::failed;
        more = false;
        continue;
      case NameList::Step::too_long:
        std::fprintf(report.error_out(),
                     "kelvrep: name %s in the list is %s bytes; at most %s (is it NUL-separated? use find -print0)\n",
                     at.c_str(), with_commas(list.length()).c_str(), with_commas(longest_path()).c_str());
        status = Status::failed;
        more = false;
        continue;
      case NameList::Step::failed:
        report_error(report.error_out(), "kelvrep: could not read the list", report.err_name(list_shown), list.error());
        status = Status::failed;
        more = false;
        continue;
    }
    const Status done_one = do_name(run, start, list.name(), done, renamed);
    if (done_one != Status::ok && !went_on(run)) {
      status = Status::failed;
      break;
    }
  }
  // The renames made go to the disk too, those before a failure as well.
  if (renamed.hand_over(run) != Status::ok) status = Status::failed;
  return status;
}

}  // namespace kelvrep
