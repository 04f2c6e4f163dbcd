#include "files/file_rewrite.h"

#include <optional>
#include <string>

#include "files/backup.h"
#include "files/file_diff.h"
#include "files/input_source.h"
#include "files/json_report.h"
#include "files/messages.h"
#include "files/run_config.h"
#include "files/run_pools.h"
#include "files/run_state.h"
#include "files/temp_file.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The file's line in the report, before anything else is told of it.
void announce(const Report& report, const std::string& name) {
  if (report.quiet) return;
  report.line("Processing: " + report.out_name(report.lines_by_path ? report.where + name : name) + "\n");
}

// The changes found in the file, in the report.
void changed_line(const Report& report, std::uint64_t changes) {
  if (!report.quiet) report.line("\tChanged: " + std::to_string(changes) + "\n");
}

// A new file that is not to be: closed, and removed if it has a name; if
// even that fails, say where it is.
void discard_temp(const Report& report, TempFile& temp) {
  const std::string path = temp.path();
  if (SysError err = temp.discard()) {
    tell(report, Msg::delete_temp, {.temp = as_file(path)}, err);
  }
}

// Reports why the new file of name could not be made or completed: a
// message that names no file (running out of memory) leaves the name out.
void temp_failed(const Report& report, const std::string& name, const TempOutput::Failure& f) {
  tell(report, f.what, {.name = as_file(name), .attr = f.part.attr}, f.err);
}

// Where a dry run's new content goes: nowhere.
class Discard final : public DeferredSink {
 public:
  ByteSink* open(std::uint64_t) override { return &sink_; }
  ByteSink* sink() { return &sink_; }

 private:
  class Sink final : public ByteSink {
   public:
    void write(const unsigned char*, std::size_t) override {}
    bool failed() const override { return false; }
  } sink_;
};

// The figures so far, for the progress line, the file's changes among them.
void counted(const FileRun& run, PreparedFile& p) {
  if (run.state.report.progress != nullptr) {
    run.state.report.progress->counted(run.state.counters.files_processed, run.state.counters.total_changes, p.found);
  }
}

// The path of a changed file on the list, as bytes: for xargs and the like.
void list_changed(const FileRun& run, const std::string& name) {
  if (run.config.list == RunConfig::List::none) return;
  std::string record = run.state.report.where + name;
  record += run.config.list == RunConfig::List::nul ? '\0' : '\n';
  run.state.report.line(record);
}

void refused_read_only(const Report& report, const std::string& name, SysError reason) {
  tell(report, Msg::delete_original, {.name = as_file(name)}, reason);
}

void refused_writer(const Report& report, const std::string& name) {
  tell(report, Msg::has_writer, {.name = as_file(name)});
}

void refused_append_only(const Report& report, const std::string& name) {
  tell(report, Msg::create_append_only, {.name = as_file(name)});
}

// Whether the directory lets no name go, asked once a directory.
bool append_only_here(FileRun& run, const FileHandle& dir) {
  if (!run.state.append_only) run.state.append_only = dir_is_append_only(dir);
  return *run.state.append_only;
}

// Why the pass failed, in the terms of the report: the new file's own
// failure where it could not be made.
TempOutput::Failure pass_failure(const PassResult& pass, TempOutput& temp) {
  switch (pass.error) {
    case PassError::read:
      return {.kind = TempOutput::Failure::io, .what = Msg::read_input, .err = pass.reason, .read_side = true};
    case PassError::write: return {.kind = TempOutput::Failure::io, .what = Msg::write_output, .err = pass.reason};
    case PassError::no_memory: return {.kind = TempOutput::Failure::io, .what = Msg::no_buffers, .err = pass.reason};
    case PassError::deferred:
    case PassError::none: break;
  }
  return temp.failure();
}

// Closes the completed new file's handle, which shows whether its data
// went out, and keeps its lock in another handle of the same open file, by
// which it is flushed, named and renamed: where the file is prepared ahead
// of its turn, all of this is done ahead too.
SysError close_keeping_lock(FileHandle& temp) {
  FileHandle lock;
  if (SysError err = duplicate(temp, lock)) return err;
  const SysError err = temp.close();
  temp = std::move(lock);
  return err;
}

// The checks of the file's turn, just before its rename: the temporary
// name must still be the file this run wrote, the original the file it
// read, with nobody writing it, and the original must be one that may be
// replaced. Told when one fails; the new file is then dropped.
Status checked_before_rename(const Report& report, const FileHandle& dir, const std::string& name, PreparedFile& p) {
  if (!still_the_file(dir, p.temp.path(), p.temp.info, false)) {
    // What is there now is somebody else's: it stays, and so does the original.
    tell(report, Msg::temp_replaced, {.name = as_file(name), .temp = as_file(p.temp.path())});
    p.temp.disown();
    return Status::failed;
  }
  if (p.lease == Lease::writer) {
    discard_temp(report, p.temp);
    refused_writer(report, name);
    return Status::failed;
  }
  // A lease broken since says that another program opened it for writing:
  // what it writes would go to the old file once the new one has the name.
  if (!still_the_file(dir, name, p.info, true) || (p.lease == Lease::held && !lease_kept(p.in))) {
    discard_temp(report, p.temp);
    tell(report, Msg::changed_meanwhile, {.name = as_file(name)});
    return Status::failed;
  }
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (p.read_only) {
    discard_temp(report, p.temp);
    refused_read_only(report, name, p.read_only_reason);
    return Status::failed;
  }
  return Status::ok;
}

// The files a list run made, which it knows by identity: null in any other
// run, which knows its names ahead.
MadeFiles* made_files(FileRun& run) {
  return run.config.mode == RunConfig::Mode::list && run.config.backing_up() ? &run.state.made : nullptr;
}

// Puts the new file in the original's place, once the checks pass: the
// backup, where one is asked for, is made first (a link changes the
// original's change time, so after the checks), then the rename, and then
// a simple backup takes its name. Once renamed, interruptions are held in
// renamed, until the caller has said so in the list.
Status replace_original(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p,
                        std::optional<InterruptsHeld>& renamed) {
  RunState& state = run.state;
  const Report& report = state.report;
  if (checked_before_rename(report, dir, name, p) != Status::ok) return Status::failed;
  Backup backup;
  if (run.config.backing_up()) {
    backup = plan_backup(run.config, state.backups_here, dir, name);
    if (check_backup_name(report, state.backups_here, made_files(run), dir, name, backup) != Status::ok ||
        make_backup(report, state.temp_names, state.backups_here, dir, name, p.in, p.info, backup) != Status::ok) {
      discard_temp(report, p.temp);
      return Status::failed;
    }
  }
  const std::string temp_path = p.temp.path();
  SysError err = prepare_to_replace(p.in);
  if (!err) {
    // Once renamed, the backup's temporary name is the only copy of the
    // old content, which an interruption now gives the backup's name
    // instead of removing it: both in one step.
    renamed.emplace();
    err = p.temp.keep(name);
    if (!err) backup_is_kept(dir, backup);
  }
  if (err) {
    renamed.reset();
    // The rename is one step: when it fails the original is still whole.
    drop_backup(report, dir, backup);
    discard_temp(report, p.temp);
    tell(report, Msg::rename_failed, {.name = as_file(name), .temp = as_file(temp_path)}, err);
    return Status::failed;
  }
  ++state.counters.renames;
  if (MadeFiles* made = made_files(run)) {
    made->changed.insert(p.temp.info.id);
    if (!(backup.made == FileId{})) made->backups.emplace(backup.made, report.where + name);
  }
  if (backup.temp.empty()) return Status::ok;
  const Status kept = keep_backup(report, dir, name, backup);
  if (kept == Status::ok && report.json != nullptr) report.json->backup_made(report.where + backup.name);
  return kept;
}

// Whether the new file failed only for the original's owner, where the
// original may not be replaced anyway: that refusal is told in its turn,
// whoever owns the file, and the new file, only ever dropped, needs none.
bool dropped_anyway(const PreparedFile& p, const TempOutput::Failure& f) {
  return p.read_only && f.kind == TempOutput::Failure::access && f.part.part == AccessFailure::owner;
}

}  // namespace

PreparedFile prepare_file(const FileHandle& dir, const std::string& name, const Preparation& way) {
  PreparedFile p;
  p.ahead = way.in_turn == nullptr;
  if (SysError err = open_input(dir, name, p.in, p.info)) {
    p.failed = PreparedFile::Failed::open;
    p.reason.err = err;
    return p;
  }
  // Held until the new content has the name, so that two runs over the
  // same files take turns instead of losing each other's changes, and
  // other programs' locks are kept to.
  if (SysError err = lock_input(p.in)) {
    p.failed = PreparedFile::Failed::open;
    p.locked = true;
    p.reason.err = err;
    (void)p.in.close();
    return p;
  }
  // Had before a byte is read: a write under way when the file was opened
  // would otherwise be taken half done, and one that came later lost in
  // the old file. A file that another program has open for writing is left
  // alone if it would change.
  p.lease = take_lease(p.in);
  if (way.in_turn != nullptr) way.in_turn->opened();

  std::optional<TempOutput::Named> named;
  if (way.in_turn != nullptr) named.emplace(TempOutput::Named{way.in_turn->names, name});
  TempOutput temp(p.in, p.info.size, has_holes(p.info), dir, named ? &*named : nullptr);
  Discard discard;
  InputSource input(p.in.get());
  input.choose_for_file(p.in, p.info.size);
  if (input.mapped() && way.write_behind && !way.dry) temp.write_behind();
  DeferredSink& out = way.dry ? static_cast<DeferredSink&>(discard) : temp;
  std::optional<FileWatch> watch;
  if (way.progress != nullptr) watch.emplace(*way.progress, name, p.info.size, p.found);
  PassWatch* const watching = watch ? &*watch : nullptr;
  // Seen, every byte goes through the scan: nothing is deferred.
  const PassResult pass =
      way.dry && way.seen != nullptr
          ? process_stream(input.source(), discard.sink(), way.replacement, nullptr, &way.buffers, watching, way.seen)
          : process_stream(input.source(), nullptr, way.replacement, &out, &way.buffers, watching);
  watch.reset();
  p.changes = pass.changes;
  // Asked here, ahead of its turn: there the original is checked to be the
  // file that was read, its change time included, and whatever changes who
  // may write it changes that time too. A dry run tells what it finds.
  if (pass.error == PassError::none && p.changes > 0) {
    p.read_only = is_read_only(dir, name, p.info, p.read_only_reason);
  }
  if (pass.error != PassError::none) {
    p.failed = PreparedFile::Failed::pass;
    p.reason = pass_failure(pass, temp);
    p.unreadable = p.reason.read_side;
  } else if (!temp.created()) {
    // Nothing will be written: its lock has done its work, and closing it
    // here spares the thread that commits, which every file goes through.
    // A scan for a diff keeps it, and its lease, until the caller has seen
    // that nobody wrote it meanwhile.
    if (way.seen == nullptr) (void)p.in.close();
  } else if (!temp.complete(p.info, way.flushes == nullptr) && !dropped_anyway(p, temp.failure())) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = temp.failure();
  } else if (SysError err = close_keeping_lock(temp.file().file())) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {.kind = TempOutput::Failure::io, .what = Msg::write_output, .err = err};
  } else if (way.flushes != nullptr) {
    // Its data is on its way out already; the flush is waited for in its
    // turn, while those of the files prepared meanwhile are under way.
    temp.file().flush_through(*way.flushes);
  }
  p.temp = std::move(temp.file());
  return p;
}

namespace {

// A scan of name in its turn that tells seen its input, for its diff. The
// diff is of the file the run read (read): one written or replaced since,
// even with bytes of the same length, would show changes that no run
// makes, and fails the diff.
Status scan_seen(FileRun& run, const FileHandle& dir, const std::string& name, const FileInfo& read, PassObserver& seen,
                 std::uint64_t& changes) {
  const Preparation way{
      .replacement = run.config.replacement(), .buffers = run.state.buffers, .dry = true, .seen = &seen};
  const PreparedFile p = prepare_file(dir, name, way);
  changes = p.changes;
  if (!p.ready()) {
    tell_failure(run.state.report, name, p);
    return Status::failed;
  }
  if ((p.lease == Lease::held && !lease_kept(p.in)) || !still_the_file(dir, name, read, true)) {
    tell(run.state.report, Msg::diff_cut_short, {.name = as_file(name)});
    return Status::failed;
  }
  return Status::ok;
}

// A dry run's turn: the report and the failures a run would meet that can
// be known without writing; nothing is made, named or renamed.
Outcome commit_dry(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p) {
  const Report& report = run.state.report;
  if (p.ahead) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    return Outcome::failed;
  }
  const bool changes = p.changes > 0;
  if (changes && append_only_here(run, dir)) {
    refused_append_only(report, name);
    return Outcome::failed;
  }
  changed_line(report, p.changes);
  run.state.counters.total_changes += p.changes;
  // Counted as a run counts it: its pass is done before the checks.
  ++run.state.counters.files_processed;
  counted(run, p);
  if (changes && p.lease == Lease::writer) {
    refused_writer(report, name);
    return Outcome::failed;
  }
  if (changes && p.read_only) {
    refused_read_only(report, name, p.read_only_reason);
    return Outcome::failed;
  }
  if (changes && run.config.backing_up() &&
      check_backup_name(report, run.state.backups_here, nullptr, dir, name,
                        plan_backup(run.config, run.state.backups_here, dir, name)) != Status::ok) {
    return Outcome::failed;
  }
  if (changes && run.config.diff) {
    const DiffScan scan = [&](PassObserver& seen, std::uint64_t& found) {
      return scan_seen(run, dir, name, p.info, seen, found);
    };
    return show_diff(run, name, scan) == Status::ok ? Outcome::done : Outcome::failed;
  }
  if (changes) list_changed(run, name);
  return Outcome::done;
}

// Gives a new file made without a name its temporary name, as the first
// thing of its turn: nothing is told of a file prepared ahead until it has
// one, so that one that cannot have it is done again in its turn, as if
// it had never been tried. In its turn, a new file that cannot have a name
// is a file that could not be created, told before its changes are.
Outcome name_new_file(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p) {
  if (!p.temp.made() || p.failed != PreparedFile::Failed::no || p.temp.named()) return Outcome::done;
  const Report& report = run.state.report;
  // A name given in a directory that lets no name go could not be taken
  // back if the rename failed.
  if (append_only_here(run, dir)) {
    if (p.ahead) announce(report, name);
    refused_append_only(report, name);
    return Outcome::failed;
  }
  const std::uint32_t counter = run.state.temp_names.next;
  const SysError err = p.temp.name(name, run.state.temp_names);
  if (!err) return Outcome::done;
  if (p.ahead) {
    run.state.temp_names.next = counter;
    return Outcome::again_in_turn;
  }
  temp_failed(report, name, {.kind = TempOutput::Failure::create, .what = Msg::could_not_create, .err = err});
  return Outcome::failed;
}

}  // namespace

void tell_failure(const Report& report, const std::string& name, const PreparedFile& p) {
  if (p.failed == PreparedFile::Failed::open) {
    const bool locked = p.locked && p.reason.err.in_use();
    tell(report, locked ? Msg::locked : Msg::could_not_open, {.name = as_file(name)}, p.reason.err);
    return;
  }
  temp_failed(report, name, p.reason);
}

namespace {

// Once the file is renamed, interruptions are held in renamed, until the
// caller has told of it.
Outcome commit_told(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p,
                    std::optional<InterruptsHeld>& renamed) {
  const Report& report = run.state.report;
  // Its flush ends before anything else is done with it, and one that
  // failed fails the file as a flush done at once does.
  if (SysError err = p.temp.flushed()) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {.kind = TempOutput::Failure::io, .what = Msg::write_output, .err = err};
  }
  if (p.failed == PreparedFile::Failed::open) {
    tell_failure(report, name, p);
    return Outcome::failed;
  }
  // Rewritten, a backup this run made would lose the old content it holds.
  if (const MadeFiles* made = made_files(run)) {
    const auto own = made->backups.find(p.info.id);
    if (own != made->backups.end()) {
      if (p.ahead) announce(report, name);
      discard_temp(report, p.temp);
      tell(report, Msg::own_backup, {.name = as_file(name), .other = as_given(own->second)});
      return Outcome::failed;
    }
  }
  if (run.config.dry_run) return commit_dry(run, dir, name, p);
  // A file of the list may be another's backup name: that backup, made
  // since this file was prepared, has the name now. In its turn the file
  // is read as a run that does every file in turn reads it.
  if (p.ahead && run.config.backing_up() && p.ready() && !still_the_file(dir, name, p.info, true)) {
    return Outcome::again_in_turn;
  }
  if (const Outcome named = name_new_file(run, dir, name, p); named != Outcome::done) return named;
  if (p.ahead) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    discard_temp(report, p.temp);
    return Outcome::failed;
  }
  changed_line(report, p.changes);
  run.state.counters.total_changes += p.changes;
  if (p.failed == PreparedFile::Failed::complete) {
    counted(run, p);
    temp_failed(report, name, p.reason);
    discard_temp(report, p.temp);
    return Outcome::failed;
  }
  ++run.state.counters.files_processed;
  counted(run, p);
  // Nothing was written, so there is nothing to undo.
  if (!p.temp.made()) return Outcome::done;
  const std::uint64_t renames = run.state.counters.renames;
  const Status status = replace_original(run, dir, name, p, renamed);
  // Changed even where its backup then could not take its name; on the
  // list before an interruption can end the run.
  if (run.state.counters.renames != renames) list_changed(run, name);
  // The last close of a replaced file frees its blocks: elsewhere, where
  // there are threads for it.
  run.pools.flusher().close_later(std::move(p.in));
  // The new file's lock goes at once: a run that takes the file next finds
  // it neither locked nor open for writing.
  (void)p.temp.file().close();
  return status == Status::ok ? Outcome::done : Outcome::failed;
}

// What became of a file whose turn ended, for its JSON object.
JsonReport::Result json_result(const FileRun& run, Outcome outcome, bool renamed, std::uint64_t changes) {
  if (outcome == Outcome::failed) return JsonReport::Result::failed;
  if (renamed) return JsonReport::Result::changed;
  return run.config.dry_run && changes > 0 ? JsonReport::Result::would_change : JsonReport::Result::unchanged;
}

}  // namespace

Outcome commit_file(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p) {
  JsonReport* const json = run.state.report.json;
  if (json != nullptr) json->begin_file();
  const RunCounters before = run.state.counters;
  // An interruption once it is renamed waits for its object.
  std::optional<InterruptsHeld> held;
  const Outcome outcome = commit_told(run, dir, name, p, held);
  if (outcome == Outcome::failed) ++run.state.counters.files_failed;
  if (json != nullptr && outcome != Outcome::again_in_turn) {
    // Its changes as its Changed line gives them: none where it has none.
    const std::uint64_t changes = run.state.counters.total_changes - before.total_changes;
    const bool renamed = run.state.counters.renames != before.renames;
    json->file_done(run.state.report, run.state.report.where + name, changes,
                    json_result(run, outcome, renamed, changes));
  }
  return outcome;
}

Status rewrite_in_turn(FileRun& run, const FileHandle& dir, const std::string& name) {
  const InTurn in_turn{run.state.temp_names, [&] { announce(run.state.report, name); }};
  const Preparation way{.replacement = run.config.replacement(),
                        .buffers = run.state.buffers,
                        .write_behind = run.pools.write_behind(),
                        .dry = run.config.dry_run,
                        .in_turn = &in_turn,
                        .progress = run.state.report.progress};
  PreparedFile p = prepare_file(dir, name, way);
  // The lock may be this run's own: the original it replaced under
  // another name (a hard link), whose close is still waiting. Nothing has
  // been told of this file yet.
  if (p.failed == PreparedFile::Failed::open && p.locked && p.reason.err.in_use()) {
    run.pools.flusher().drain();
    p = prepare_file(dir, name, way);
  }
  return commit_file(run, dir, name, p) == Outcome::done ? Status::ok : Status::failed;
}

}  // namespace kelvrep
