#include "files/process_files.h"

#include <deque>
#include <string>

#include "files/dir_flusher.h"
#include "files/file_rewrite.h"
#include "files/look_ahead.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"

namespace kelvrep {

namespace {

// The directory's name in a message: here, or asked of the system.
std::string dir_name(const std::string& here) {
  std::string name = here;
  if (name.empty() && query_current_dir(name)) name.assign(1, '.');
  return name;
}

// After a failure, already told: whether the run goes on with the next
// file, as it does with --keep-going, which remembers it for the end.
bool went_on(FileRun& run) {
  if (!run.keep_going) return false;
  run.failed = true;
  return true;
}

// The files of names from first on, each in its turn.
Status rest_in_turn(FileRun& run, const PackedNames& names, std::size_t first) {
  for (std::size_t i = first; i < names.size(); ++i) {
    if (rewrite_in_turn(run, std::string(names[i])) != Status::ok && !went_on(run)) return Status::failed;
  }
  return Status::ok;
}

// Where a directory's files come from prepared ahead of their turn: the
// workers, or on one processor this thread itself.
class Ahead {
 public:
  virtual ~Ahead() = default;
  // File i, prepared if it could be; files are taken in order.
  virtual PreparedFile take(std::size_t i) = 0;
  // Before a file is done again in its turn: everything prepared after it
  // goes, so that it meets what a run on one processor meets.
  virtual void drop_ahead() = 0;
  // Preparing goes on from file next.
  virtual void resume(std::size_t next) = 0;
};

// The workers' look-ahead, for the turn of one directory.
class PoolAhead final : public Ahead {
 public:
  PoolAhead(LookAhead::Pool& pool, const PackedNames& names, const FileHandle& dir, const FileId* id) : pool_(pool) {
    pool_.begin(DirJobs::borrowed(dir, names, id != nullptr ? *id : FileId{}), names.size(),
                [&](const DirJobs& queued) { return id != nullptr && queued.id() == *id && queued.names() == names; });
  }
  // Whatever happens, nothing prepared stays behind the turn.
  ~PoolAhead() override { pool_.end(); }
  PoolAhead(const PoolAhead&) = delete;
  PoolAhead& operator=(const PoolAhead&) = delete;
  PreparedFile take(std::size_t i) override { return pool_.take(i); }
  void drop_ahead() override { pool_.pause(); }
  void resume(std::size_t next) override { pool_.resume(next); }

 private:
  LookAhead::Pool& pool_;
};

// On one processor: files prepared ahead on this thread, within the
// window, so that the flushes of many new files are under way while the
// first of them waits for its own.
class HereAhead final : public Ahead {
 public:
  HereAhead(FileRun& run, const PackedNames& names, const FileHandle& dir)
      : names_(names),
        dir_(dir),
        way_{run.replacement, run.buffers, false, false, nullptr, nullptr, run.report.progress, run.flushes},
        window_(tuning::flush_window(open_files_allowed())) {}
  PreparedFile take(std::size_t i) override {
    // Another file prepared each time one is taken, while the window has
    // room: as many flushes stay under way as it holds.
    if (ready_.empty()) {
      add(i);
      next_ = i + 1;
    }
    while (next_ < names_.size() && held_ < window_ && next_ - i < tuning::MAX_AHEAD) add(next_++);
    PreparedFile p = std::move(ready_.front());
    ready_.pop_front();
    held_ -= p.holds_temp() ? 1 : 0;
    return p;
  }
  void drop_ahead() override {
    ready_.clear();
    held_ = 0;
  }
  void resume(std::size_t next) override { next_ = next; }

 private:
  void add(std::size_t i) {
    ready_.push_back(prepare_file(&dir_, std::string(names_[i]), way_));
    held_ += ready_.back().holds_temp() ? 1 : 0;
  }

  const PackedNames& names_;
  const FileHandle& dir_;
  const PrepareWay way_;
  const std::size_t window_;
  std::deque<PreparedFile> ready_;
  std::size_t next_ = 0;  // the next file to prepare
  std::size_t held_ = 0;  // of those ready, the ones holding a new file
};

// Files in order, each prepared ahead where it could be. One that could
// not be is prepared again in its turn, with what was prepared after it
// dropped first.
Status process_prepared(FileRun& run, const PackedNames& names, const FileHandle& dir, Ahead& ahead) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    PreparedFile p = ahead.take(i);
    const Commit commit = p.again_in_turn() ? Commit::again : commit_file(run, name, p, false, &dir);
    if (commit == Commit::failed && !went_on(run)) return Status::failed;
    if (commit != Commit::again) continue;
    const bool wants_a_name = p.wants_a_name();
    p = {};
    ahead.drop_ahead();
    if (run.flusher != nullptr) run.flusher->drain();
    const Status status = rewrite_in_turn(run, name);
    if (status != Status::ok && !went_on(run)) return Status::failed;
    // Prepared ahead, every file after it would fail the same way, and
    // each be prepared again and again, once for every file before it.
    if (wants_a_name) {
      ahead.resume(names.size());
      return rest_in_turn(run, names, i + 1);
    }
    ahead.resume(i + 1);
  }
  return Status::ok;
}

// The files of the directory, in order; the first failure ends them. In a
// tree, id is the directory's identity.
Status process_found(FileRun& run, FileSearch& search, SearchStep step, const FileId* id) {
  if (step == SearchStep::failed) return Status::ok;  // the caller tells it
  // Handing a few files to other threads costs more than doing them here,
  // unless they were handed over ahead of their turn: then every directory
  // takes its turn there, the empty ones too.
  const bool few = search.names().size() <= tuning::FEW_FILES;
  if (!few && run.start_pools) run.start_pools();
  const bool queued = run.ahead != nullptr && id != nullptr && run.ahead->pool().ahead();
  const bool here = run.ahead == nullptr && run.flushes != nullptr && !run.dry_run;
  if (queued || (!few && (run.ahead != nullptr || here))) {
    // The workers find the files through the directory's own handle.
    FileHandle dir;
    if (!open_current_dir(dir)) {
      if (run.ahead != nullptr) {
        PoolAhead ahead(run.ahead->pool(), search.names(), dir, id);
        return process_prepared(run, search.names(), dir, ahead);
      }
      HereAhead ahead(run, search.names(), dir);
      return process_prepared(run, search.names(), dir, ahead);
    }
  }
  for (; step == SearchStep::entry; step = search.next()) {
    if (rewrite_in_turn(run, search.name()) != Status::ok && !went_on(run)) return Status::failed;
  }
  return Status::ok;
}

}  // namespace

Status process_files(FileRun& run, std::string_view pattern, const std::string& here, const FileId* id,
                     FileSearch* listed, SearchStep listed_step) {
  FileSearch own;
  FileSearch& search = listed != nullptr ? *listed : own;
  const SearchStep step = listed != nullptr ? listed_step : own.first(pattern, Wanted::files);
  const std::uint64_t renames = run.counters.renames;
  run.append_only = -1;
  if (run.report.progress != nullptr) run.report.progress->in_directory(dir_name(here));
  Status status = process_found(run, search, step, id);
  // The renames made here go to the disk too, those before a failure as well.
  if (run.counters.renames != renames) {
    const std::string shown = dir_name(here);
    FileHandle dir;
    SysError err = open_dir_to_flush(dir);
    if (!err && run.flusher != nullptr) {
      run.flusher->add(std::move(dir), shown);
    } else if (!err) {
      err = flush_dir(dir);
    }
    if (err) {
      report_error(run.report.error_out(), "Could not flush directory", run.report.err_name(shown), err);
      status = Status::failed;
    }
  }
  if (status != Status::ok || step != SearchStep::failed) return status;
  report_error(run.report.error_out(), "Could not search directory", run.report.err_name(dir_name(here)),
               search.error());
  return Status::failed;
}

}  // namespace kelvrep
