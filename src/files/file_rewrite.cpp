#include "files/file_rewrite.h"

#include <cinttypes>
#include <optional>

#include "files/backup.h"
#include "files/dir_flusher.h"
#include "files/file_diff.h"
#include "files/input_source.h"
#include "files/messages.h"
#include "files/temp_file.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The file's line in the report, before anything else is told of it.
void announce(const Report& report, const std::string& name) {
  if (report.quiet) return;
  std::fprintf(report.line_out(), "Processing: %s\n",
               report.out_name(report.lines_by_path ? report.where + name : name).c_str());
}

// The temporary file goes; if even that fails, say where it is.
void discard_temp(const Report& report, const std::string& temp_path) {
  InterruptsHeld held;
  if (SysError err = delete_file(temp_path)) {
    tell(report, Msg::delete_temp, {.temp = as_file(temp_path)}, err);
  }
  set_interrupt_cleanup("");
}

// A new file that is not to be: closed, and removed if it has a name.
void drop_temp(const Report& report, FileHandle& temp, const std::string& temp_path) {
  (void)temp.close();
  if (!temp_path.empty()) discard_temp(report, temp_path);
}

// Reports why the new file of name could not be made or completed: a
// message that names no file (running out of memory) leaves the name out.
Status temp_failed(const Report& report, const std::string& name, const TempOutput::Failure& f) {
  tell(report, f.what, {.name = as_file(name), .attr = f.part.attr}, f.err);
  return Status::failed;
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

// The figures so far, for the progress line.
void counted(const FileRun& run) {
  if (run.report.progress != nullptr) {
    run.report.progress->counted(run.counters.files_processed, run.counters.total_changes);
  }
}

// The path of a changed file on the list, as bytes: for xargs and the like.
void list_changed(const FileRun& run, const std::string& name) {
  if (run.list == FileRun::List::none) return;
  const ReportStream out = run.report.line_out();
  std::fputs((run.report.where + name).c_str(), out);
  std::fputc(run.list == FileRun::List::nul ? '\0' : '\n', out);
}

Status refused_read_only(const Report& report, const std::string& name, SysError reason) {
  tell(report, Msg::delete_original, {.name = as_file(name)}, reason);
  return Status::failed;
}

Status refused_writer(const Report& report, const std::string& name) {
  tell(report, Msg::has_writer, {.name = as_file(name)});
  return Status::failed;
}

Status refused_append_only(const Report& report, const std::string& name) {
  tell(report, Msg::create_append_only, {.name = as_file(name)});
  return Status::failed;
}

// Whether the current directory lets no name go, asked once a directory.
bool append_only_here(FileRun& run) {
  if (run.append_only < 0) run.append_only = dir_is_append_only() ? 1 : 0;
  return run.append_only == 1;
}

// Why the pass failed, in the terms of the report: the new file's own
// failure where it could not be made.
TempOutput::Failure pass_failure(const PassResult& pass, TempOutput& temp) {
  switch (pass.error) {
    case PassError::read: return {TempOutput::Failure::io, Msg::read_input, {}, pass.reason, true};
    case PassError::write: return {TempOutput::Failure::io, Msg::write_output, {}, pass.reason};
    case PassError::no_memory: return {TempOutput::Failure::io, Msg::no_buffers, {}, pass.reason};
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

// Puts the temporary file in the original's place, if both names still are
// the files this run wrote and read and the original may be replaced; with
// a backup suffix, the old content takes the name and the suffix.
Status replace_original(const Report& report, RunCounters& counters, const std::string& name, PreparedFile& p,
                        const std::string& temp_path, const std::string& backup_suffix, const FileHandle* dir) {
  FileHandle& original = p.in;
  const FileInfo& info = p.info;
  const Lease lease = p.lease;
  const FileInfo& temp_info = p.temp_info;
  if (!still_the_file(temp_path, temp_info, false, dir)) {
    // What is there now is somebody else's: it stays, and so does the original.
    tell(report, Msg::temp_replaced, {.name = as_file(name), .temp = as_file(temp_path)});
    set_interrupt_cleanup("");
    return Status::failed;
  }
  if (lease == Lease::writer) {
    discard_temp(report, temp_path);
    return refused_writer(report, name);
  }
  // A lease broken since says that another program opened it for writing:
  // what it writes would go to the old file once the new one has the name.
  if (!still_the_file(name, info, true, dir) || (lease == Lease::held && !lease_kept(original))) {
    discard_temp(report, temp_path);
    tell(report, Msg::changed_meanwhile, {.name = as_file(name)});
    return Status::failed;
  }
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (p.read_only) {
    discard_temp(report, temp_path);
    return refused_read_only(report, name, p.read_only_reason);
  }
  // After the checks: a link changes the original's change time.
  Backup backup{backup_suffix.empty() ? std::string() : name + backup_suffix, {}};
  if (!backup.name.empty() && make_backup(report, counters, name, original, info, backup) != Status::ok) {
    discard_temp(report, temp_path);
    return Status::failed;
  }
  SysError err = prepare_to_replace(original);
  if (!err) {
    // Renamed and forgotten by the clean-up as one step: after the rename
    // the temporary name is the user's file, and the backup's temporary
    // name the only copy of the old content, which an interruption now
    // gives the backup's name instead of removing it.
    InterruptsHeld held;
    err = rename_file(temp_path, name, dir);
    if (!err) set_interrupt_cleanup("");
    if (!err && !backup.temp.empty()) set_interrupt_backup(backup.temp, backup.name);
  }
  if (err) {
    // The rename is one step: when it fails the original is still whole.
    drop_backup(report, backup);
    discard_temp(report, temp_path);
    tell(report, Msg::rename_failed, {.name = as_file(name), .temp = as_file(temp_path)}, err);
    return Status::failed;
  }
  ++counters.renames;
  if (!backup.temp.empty()) return keep_backup(report, name, backup);
  return Status::ok;
}

}  // namespace

PreparedFile prepare_file(const FileHandle* dir, const std::string& name, const PrepareWay& way) {
  PreparedFile p;
  if (SysError err = dir != nullptr ? open_input_in(*dir, name, p.in, p.info) : open_input(name, p.in, p.info)) {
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
  if (way.opened != nullptr) (*way.opened)();

  TempOutput temp(p.in, has_holes(p.info), dir, way.named);
  Discard discard;
  InputSource input(p.in.get());
  input.choose_for_file(p.in, p.info.size);
  if (input.mapped() && way.write_behind && !way.dry) temp.write_behind();
  DeferredSink& out = way.dry ? static_cast<DeferredSink&>(discard) : temp;
  std::optional<FileWatch> watch;
  if (way.progress != nullptr) watch.emplace(*way.progress, name, p.info.size);
  PassWatch* const watching = watch ? &*watch : nullptr;
  // Seen, every byte goes through the scan: nothing is deferred.
  const PassResult pass =
      way.dry && way.seen != nullptr
          ? process_stream(input.source(), discard.sink(), way.replacement, nullptr, &way.buffers, watching, way.seen)
          : process_stream(input.source(), nullptr, way.replacement, &out, &way.buffers, watching);
  watch.reset();
  p.changes = pass.changes;
  if (pass.error != PassError::none) {
    p.failed = PreparedFile::Failed::pass;
    p.reason = pass_failure(pass, temp);
    p.unreadable = p.reason.read_side;
  } else if (!temp.created()) {
    // Nothing will be written: its lock has done its work, and closing it
    // here spares the thread that commits, which every file goes through.
    (void)p.in.close();
  } else if (!temp.complete(p.info, p.temp_info, way.flushes == nullptr)) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = temp.failure();
  } else if (SysError err = close_keeping_lock(temp.file())) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {TempOutput::Failure::io, Msg::write_output, {}, err};
  } else if (way.flushes != nullptr) {
    // Its data is on its way out already; the flush is waited for in its
    // turn, while those of the files prepared meanwhile are under way.
    p.flush = way.flushes->submit(std::move(temp.file()));
  }
  // Asked here, ahead of its turn: there the original is checked to be the
  // file that was read, its change time included, and whatever changes who
  // may write it changes that time too. A dry run tells what it finds.
  if (p.ready() && p.changes > 0) p.read_only = is_read_only(name, p.info, p.read_only_reason, dir);
  p.temp = std::move(temp.file());
  p.temp_path = temp.path();
  return p;
}

namespace {

// A dry run's turn: the report and the failures a run would meet that can
// be known without writing; nothing is made, named or renamed.
Commit commit_dry(FileRun& run, const std::string& name, PreparedFile& p, bool announced) {
  const Report& report = run.report;
  if (!announced) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    return Commit::failed;
  }
  const bool changes = p.changes > 0;
  if (changes && append_only_here(run)) {
    refused_append_only(report, name);
    return Commit::failed;
  }
  if (!report.quiet) std::fprintf(report.line_out(), "\tChanged: %" PRIu64 "\n", p.changes);
  run.counters.total_changes += p.changes;
  // Counted as a run counts it: its pass is done before the checks.
  ++run.counters.files_processed;
  counted(run);
  if (changes && p.lease == Lease::writer) {
    refused_writer(report, name);
    return Commit::failed;
  }
  if (changes && p.read_only) {
    refused_read_only(report, name, p.read_only_reason);
    return Commit::failed;
  }
  if (changes && !run.backup_suffix.empty() &&
      check_backup_name(report, name, {name + run.backup_suffix, {}}) != Status::ok) {
    return Commit::failed;
  }
  if (changes && run.diff.on) return show_diff(run, name) == Status::ok ? Commit::ok : Commit::failed;
  if (changes) list_changed(run, name);
  return Commit::ok;
}

}  // namespace

Status told_failure(const Report& report, const std::string& name, const PreparedFile& p) {
  if (p.failed == PreparedFile::Failed::open) {
    const bool locked = p.locked && p.reason.err.in_use();
    tell(report, locked ? Msg::locked : Msg::could_not_open, {.name = as_file(name)}, p.reason.err);
    return Status::failed;
  }
  return temp_failed(report, name, p.reason);
}

Commit commit_file(FileRun& run, const std::string& name, PreparedFile& p, bool announced, const FileHandle* dir) {
  const Report& report = run.report;
  // Its flush ends before anything else is done with it, and one that
  // failed fails the file as a flush done at once does.
  if (SysError err = p.flush.wait(p.temp)) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {TempOutput::Failure::io, Msg::write_output, {}, err};
  }
  if (p.failed == PreparedFile::Failed::open) {
    told_failure(report, name, p);
    return Commit::failed;
  }
  if (run.dry_run) return commit_dry(run, name, p, announced);
  // A file of the list may be another's backup name: that backup, made
  // since this file was prepared, has the name now. In its turn the file
  // is read as a run that does every file in turn reads it.
  if (!announced && !run.backup_suffix.empty() && p.ready() && !still_the_file(name, p.info, true, dir)) {
    return Commit::again;
  }
  // The new file's name comes first: nothing is told of a prepared file
  // until it is had, so that one that cannot have it is done again in its
  // turn, as if it had never been tried. In its turn, a new file that
  // cannot have a name is a file that could not be created, told before
  // its changes are.
  std::string temp_path = p.temp_path;
  if (p.temp.valid() && p.failed == PreparedFile::Failed::no) {
    // A name given in a directory that lets no name go could not be taken
    // back if the rename failed.
    if (temp_path.empty() && append_only_here(run)) {
      if (!announced) announce(report, name);
      refused_append_only(report, name);
      return Commit::failed;
    }
    const std::uint32_t counter = run.counters.temp_counter;
    SysError err;
    if (temp_path.empty()) err = name_temp_file(p.temp, name, run.counters, temp_path);
    if (err && !announced) {
      run.counters.temp_counter = counter;
      return Commit::again;
    }
    if (err) {
      temp_failed(report, name, {TempOutput::Failure::create, Msg::could_not_create, {}, err});
      return Commit::failed;
    }
  }
  if (!announced) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    drop_temp(report, p.temp, p.temp_path);
    return Commit::failed;
  }
  if (!report.quiet) std::fprintf(report.line_out(), "\tChanged: %" PRIu64 "\n", p.changes);
  run.counters.total_changes += p.changes;
  if (p.failed == PreparedFile::Failed::complete) {
    temp_failed(report, name, p.reason);
    drop_temp(report, p.temp, temp_path);
    return Commit::failed;
  }
  if (!p.temp.valid()) {
    // Nothing was written, so there is nothing to undo.
    ++run.counters.files_processed;
    counted(run);
    return Commit::ok;
  }
  ++run.counters.files_processed;
  counted(run);
  const std::uint64_t renames = run.counters.renames;
  const Status status = replace_original(report, run.counters, name, p, temp_path, run.backup_suffix, dir);
  // The last close of a replaced file frees its blocks: elsewhere, where
  // there are threads for it.
  if (run.flusher != nullptr) run.flusher->close_later(std::move(p.in));
  // The new file's lock goes at once: a run that takes the file next finds
  // it neither locked nor open for writing.
  (void)p.temp.close();
  // Changed even where its backup then could not take its name.
  if (run.counters.renames != renames) list_changed(run, name);
  return status == Status::ok ? Commit::ok : Commit::failed;
}

Status rewrite_in_turn(FileRun& run, const std::string& name) {
  const TempOutput::Named named{run.counters, name};
  const std::function<void()> opened = [&] { announce(run.report, name); };
  const PrepareWay way{run.replacement, run.buffers, run.write_behind,   run.dry_run,
                       &named,          &opened,     run.report.progress};
  PreparedFile p = prepare_file(nullptr, name, way);
  // The lock may be this run's own: the original it replaced under
  // another name (a hard link), whose close is still waiting. Nothing has
  // been told of this file yet.
  if (p.failed == PreparedFile::Failed::open && p.locked && p.reason.err.in_use() && run.flusher != nullptr) {
    run.flusher->drain();
    p = prepare_file(nullptr, name, way);
  }
  return commit_file(run, name, p, true) == Commit::ok ? Status::ok : Status::failed;
}

}  // namespace kelvrep
