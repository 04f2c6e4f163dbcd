#include "files/process_files.h"

#include <string>

#include "files/file_rewrite.h"
#include "files/look_ahead.h"
#include "files/messages.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"

namespace kelvrep {

namespace {

// The directory's name in a message: here, or asked of the system.
std::string dir_name(const FileHandle& dir, const std::string& here) {
  std::string name = here;
  if (name.empty() && name_directory(dir, name)) name.assign(1, '.');
  return name;
}

// After a failure, already told: whether the run goes on with the next
// file, as it does with --keep-going, which remembers it for the end.
bool goes_on_after_failure(FileRun& run) {
  if (!run.config.keep_going) return false;
  run.state.failed = true;
  return true;
}

// The files of names from first on, each in its turn.
Status rest_in_turn(FileRun& run, const FileHandle& dir, const PackedNames& names, std::size_t first) {
  for (std::size_t i = first; i < names.size(); ++i) {
    if (rewrite_in_turn(run, dir, std::string(names[i])) != Status::ok && !goes_on_after_failure(run))
      return Status::failed;
  }
  return Status::ok;
}

// The workers' look-ahead, for the turn of one directory: files are
// taken in order; before a file is done again in its turn, everything
// prepared after it goes, so that it meets what a run done in turn meets,
// and preparing then goes on from the file after it.
class DirTurnAhead {
 public:
  // The directory queued ahead, or with none, the files of names in dir.
  DirTurnAhead(LookAhead::Pool& pool, const PackedNames& names, const FileHandle& dir, bool queued) : pool_(pool) {
    if (queued) {
      pool_.begin_ahead();
    } else {
      pool_.begin(DirJobs::borrowed(dir, names), names.size());
    }
  }
  // Whatever happens, nothing prepared stays behind the turn.
  ~DirTurnAhead() { pool_.end(); }
  DirTurnAhead(const DirTurnAhead&) = delete;
  DirTurnAhead& operator=(const DirTurnAhead&) = delete;
  PreparedFile take(std::size_t i) { return pool_.take(i); }
  void drop_ahead() { pool_.pause(); }
  void resume(std::size_t next) { pool_.resume(next); }

 private:
  LookAhead::Pool& pool_;
};

// Files in order, each prepared ahead where it could be. One that could
// not be is prepared again in its turn, with what was prepared after it
// dropped first.
Status process_prepared(FileRun& run, const PackedNames& names, const FileHandle& dir, DirTurnAhead& ahead) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    PreparedFile p = ahead.take(i);
    const Outcome outcome = p.again_in_turn() ? Outcome::again_in_turn : commit_file(run, dir, name, p);
    if (outcome == Outcome::failed && !goes_on_after_failure(run)) return Status::failed;
    if (outcome != Outcome::again_in_turn) continue;
    const bool wants_a_name = p.wants_a_name();
    p = {};
    ahead.drop_ahead();
    run.pools.flusher().drain();
    const Status status = rewrite_in_turn(run, dir, name);
    if (status != Status::ok && !goes_on_after_failure(run)) return Status::failed;
    // Prepared ahead, every file after it would fail the same way, and
    // each be prepared again and again, once for every file before it.
    if (wants_a_name) {
      ahead.resume(names.size());
      return rest_in_turn(run, dir, names, i + 1);
    }
    ahead.resume(i + 1);
  }
  return Status::ok;
}

// The files of the directory, in order; the first failure ends them. In a
// tree walked ahead, queued says the directory is the next unit queued.
Status process_found(FileRun& run, const FileHandle& dir, FileSearch& search, SearchStep step, bool queued) {
  if (step == SearchStep::failed) {
    // The caller tells it; the unit queued for it is done with all the same.
    if (queued) DirTurnAhead done_with(run.pools.ahead()->pool(), search.names(), dir, true);
    return Status::ok;
  }
  // Handing a few files to other threads costs more than doing them here,
  // unless directories are handed over ahead of their turn: then every
  // directory takes its turn there, the empty ones too, and one of its own
  // first drops what was done ahead.
  const bool few = search.names().size() <= tuning::FEW_FILES;
  if (!few) run.pools.start();
  const bool walked_ahead = run.pools.ahead() != nullptr && (queued || run.pools.ahead()->pool().ahead());
  if (walked_ahead || (!few && run.pools.ahead() != nullptr)) {
    // The workers find the files through the directory's own handle.
    DirTurnAhead ahead(run.pools.ahead()->pool(), search.names(), dir, queued);
    return process_prepared(run, search.names(), dir, ahead);
  }
  for (; step == SearchStep::entry; step = search.next()) {
    if (rewrite_in_turn(run, dir, search.name()) != Status::ok && !goes_on_after_failure(run)) return Status::failed;
  }
  return Status::ok;
}

}  // namespace

Status process_files(FileRun& run, std::string_view pattern, const FileHandle& dir, const std::string& here,
                     bool queued, FileSearch* listed, SearchStep listed_step) {
  FileSearch own;
  FileSearch& search = listed != nullptr ? *listed : own;
  const NameRules rules{.also = run.config.include, .never = run.config.exclude};
  const SearchStep step = listed != nullptr ? listed_step : own.first_in(dir, pattern, Wanted::files, rules);
  const std::uint64_t renames = run.state.counters.renames;
  run.state.append_only.reset();
  // Every name selected here is known before the first file's turn: no
  // backup may take one.
  run.state.backups_here.begin(&search.names());
  if (run.state.report.progress != nullptr) run.state.report.progress->in_directory(dir_name(dir, here));
  Status status = process_found(run, dir, search, step, queued);
  // The renames made here go to the disk too, those before a failure as well.
  if (run.state.counters.renames != renames) {
    const std::string shown = dir_name(dir, here);
    FileHandle flushed;
    if (SysError err = open_dir_to_flush(dir, flushed)) {
      tell(run.state.report, Msg::flush_dir, {.name = as_given(shown)}, err);
      status = Status::failed;
    } else {
      run.pools.flusher().add(std::move(flushed), shown);
    }
  }
  if (status != Status::ok || step != SearchStep::failed) return status;
  tell(run.state.report, Msg::search_dir, {.name = as_given(dir_name(dir, here))}, search.error());
  return Status::failed;
}

}  // namespace kelvrep
