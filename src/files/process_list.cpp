#include "files/process_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>

#include "files/file_rewrite.h"
#include "files/json_report.h"
#include "files/messages.h"
#include "files/progress.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// After a failure, already told: whether the run goes on, as with --keep-going.
bool goes_on_after_failure(FileRun& run) {
  if (!run.config.keep_going) return false;
  run.state.failed = true;
  return true;
}

// The directory where files were renamed last, to be put on the disk once
// the run leaves it.
struct Renamed {
  FileId id;
  FileHandle dir;
  std::string shown;

  void hand_over(FileRun& run) {
    if (dir.valid()) run.pools.flusher().add(std::move(dir), shown);
  }
};

// A name of the list that failed before its file's turn, told by tell:
// counted, and in the JSON a file that failed.
Status name_failed(FileRun& run, const std::string& name, const std::function<void()>& tell) {
  JsonReport* const json = run.state.report.json;
  if (json != nullptr) json->begin_file();
  tell();
  ++run.state.counters.files_failed;
  if (json != nullptr) json->file_done(run.state.report, name, 0, JsonReport::Result::failed);
  return Status::failed;
}

// Whether the run leaves out the file the list names as path: its name
// matches no --include (where one is given) or an --exclude, or one of
// the directories its path goes through matches an --exclude-dir.
bool left_out(const RunConfig& config, std::string_view path) {
  const std::string_view name = path.substr(last_name_at(path));
  const auto matches = [&](const std::vector<std::string>& patterns, std::string_view n) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return name_matches(p, n); });
  };
  if (!config.include.empty() && !matches(config.include, name)) return true;
  if (matches(config.exclude, name)) return true;
  if (config.exclude_dir.empty()) return false;
  const std::vector<std::string_view> dirs = directory_names(path);
  return std::any_of(dirs.begin(), dirs.end(), [&](std::string_view d) { return matches(config.exclude_dir, d); });
}

// One name of the list, from the starting directory.
Status do_name(FileRun& run, const FileHandle& start, const std::string& name, std::unordered_set<std::string>& done,
               Renamed& renamed) {
  Report& report = run.state.report;
  const std::size_t at = last_name_at(name);
  const std::string where = name.substr(0, at);
  const std::string last = name.substr(at);
  // The name's directory, open for its file; the starting one itself for a
  // name without one.
  FileHandle dir;
  FileId id;
  std::string refused;
  if (SysError err = open_listed_dir(start, where, dir, id, refused)) {
    return name_failed(run, name, [&] {
      if (!refused.empty()) {
        tell(report, Msg::not_followed, {.name = as_given(name), .other = as_given(refused)});
      } else {
        tell(report, Msg::enter_dir, {.name = as_given(where.empty() ? "." : where)}, err);
      }
    });
  }
  if (!(id == renamed.id)) {
    renamed.hand_over(run);
    renamed.id = id;
    run.state.append_only.reset();
    run.state.backups_here.begin(nullptr);
  }
  // The same file by another path (a, ./a, d/../a) is still the same name
  // in the same directory; the file itself is a new one once replaced.
  std::string key(reinterpret_cast<const char*>(&id), sizeof id);
  key += last;
  if (!done.insert(std::move(key)).second) return Status::ok;
  bool regular = false;
  // A missing file, or one that cannot be looked at, is told as its open's failure.
  if (!is_regular_entry(dir, last.empty() ? "." : last, regular) && !regular) {
    return name_failed(run, name, [&] { tell(report, Msg::not_regular, {.name = as_given(name)}); });
  }
  report.where = where;
  if (report.progress != nullptr) report.progress->in_directory(where.empty() ? "." : where);
  const std::uint64_t renames = run.state.counters.renames;
  const Status status = rewrite_in_turn(run, dir, last);
  if (run.state.counters.renames != renames && !renamed.dir.valid()) {
    renamed.shown = where.empty() ? "." : where;
    if (SysError err = open_dir_to_flush(dir, renamed.dir)) {
      tell(report, Msg::flush_dir, {.name = as_given(renamed.shown)}, err);
      return Status::failed;
    }
  }
  return status;
}

}  // namespace

Status process_list(FileRun& run, NameList& list, const std::string& list_shown) {
  Report& report = run.state.report;
  report.by_path = true;
  report.lines_by_path = true;
  FileHandle start;
  if (SysError err = open_current_dir(start)) {
    tell(report, Msg::open_current, {}, err);
    return Status::failed;
  }
  // Held for the whole run: the one thing that grows with the list.
  std::unordered_set<std::string> done;
  Renamed renamed;
  Status status = Status::ok;
  for (bool more = true; more;) {
    const NameList::Step step = list.next();
    switch (step) {
      case NameList::Step::name: break;
      case NameList::Step::end: more = false; continue;
      case NameList::Step::empty:
        tell(report, Msg::list_name_empty, {.n = list.position()});
        status = Status::failed;
        more = false;
        continue;
      case NameList::Step::too_long:
        tell(report, Msg::list_name_too_long, {.n = list.position(), .size = list.length(), .limit = longest_path()});
        status = Status::failed;
        more = false;
        continue;
      case NameList::Step::failed:
        tell(report, Msg::list_read, {.name = as_given(list_shown)}, list.error());
        status = Status::failed;
        more = false;
        continue;
    }
    if (left_out(run.config, list.name())) continue;
    const Status done_one = do_name(run, start, list.name(), done, renamed);
    if (done_one != Status::ok && !goes_on_after_failure(run)) {
      status = Status::failed;
      break;
    }
  }
  // The renames made go to the disk too, those before a failure as well.
  renamed.hand_over(run);
  return status;
}

}  // namespace kelvrep
