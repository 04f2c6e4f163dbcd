#include "files/file_rewrite.h"

#include <cinttypes>
#include <optional>

#include "files/backup.h"
#include "files/dir_flusher.h"
#include "files/file_diff.h"
#include "files/input_source.h"
#include "files/temp_file.h"
#include "platform/error_report.h"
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
void discard_temp(const Report& report, const FileHandle& dir, const std::string& temp_path) {
  InterruptsHeld held;
  if (SysError err = delete_file(dir, temp_path)) {
    report_error(report.error_out(), "Could not delete temporary file", report.file_name(temp_path), err);
  }
  set_interrupt_cleanup(dir, "");
}

// A new file that is not to be: closed, and removed if it has a name.
void drop_temp(const Report& report, const FileHandle& dir, FileHandle& temp, const std::string& temp_path) {
  (void)temp.close();
  if (!temp_path.empty()) discard_temp(report, dir, temp_path);
}

Status failed_with(const Report& report, const char* text, SysError err) {
  report_error(report.error_out(), text, err);
  return Status::failed;
}

// Reports why the new file of name could not be made or completed.
Status temp_failed(const Report& report, const std::string& name, const TempOutput::Failure& f) {
  switch (f.kind) {
    case TempOutput::Failure::create:
      std::fprintf(report.error_out(), "Could not create new file %s! (%s)\n", report.file_name(name).c_str(),
                   describe(f.err).c_str());
      return Status::failed;
    case TempOutput::Failure::access:
      switch (f.part.part) {
        case AccessFailure::permissions:
          report_error(report.error_out(), "Could not give the new file the permissions of", report.file_name(name),
                       f.err);
          break;
        case AccessFailure::group:
          report_error(report.error_out(), "Could not give the new file the group of", report.file_name(name), f.err);
          break;
        case AccessFailure::attribute:
          report_error(report.error_out(),
                       ("Could not give the new file the extended attribute " + f.part.attr + " of").c_str(),
                       report.file_name(name), f.err);
          break;
      }
      return Status::failed;
    case TempOutput::Failure::io: break;
  }
  // A failed read or write says of which file; running out of memory needs no name.
  if (std::string_view(f.what).rfind("Error ", 0) == 0) {
    report_error(report.error_out(), f.what, report.file_name(name), f.err);
    return Status::failed;
  }
  return failed_with(report, f.what, f.err);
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
  const std::string shown = report.file_name(name);
  if (reason) {
    std::fprintf(report.error_out(), "Could not delete original %s! (%s)\n", shown.c_str(), describe(reason).c_str());
  } else {
    std::fprintf(report.error_out(), "Could not delete original %s!\n", shown.c_str());
  }
  return Status::failed;
}

Status refused_writer(const Report& report, const std::string& name) {
  std::fprintf(report.error_out(), "Did not replace %s: another program has it open for writing\n",
               report.file_name(name).c_str());
  return Status::failed;
}

Status refused_append_only(const Report& report, const std::string& name) {
  std::fprintf(report.error_out(), "Could not create new file %s! (the directory is append-only)\n",
               report.file_name(name).c_str());
  return Status::failed;
}

// Whether the directory lets no name go, asked once a directory.
bool append_only_here(FileRun& run, const FileHandle& dir) {
  if (run.append_only < 0) run.append_only = dir_is_append_only(dir) ? 1 : 0;
  return run.append_only == 1;
}

// Why the pass failed, in the terms of the report.
TempOutput::Failure pass_failure(PassError error, const InputSource& input, TempOutput& temp) {
  switch (error) {
    case PassError::read: return {TempOutput::Failure::io, "Error reading input file", {}, input.error()};
    case PassError::write: return temp.stream_failure();
    case PassError::no_memory:
      return {TempOutput::Failure::io, "Could not allocate the chunk buffers", {}, SysError::out_of_memory()};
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
Status replace_original(const Report& report, RunCounters& counters, const FileHandle& dir, const std::string& name,
                        PreparedFile& p, const std::string& temp_path, const std::string& backup_suffix) {
  FileHandle& original = p.in;
  const FileInfo& info = p.info;
  const Lease lease = p.lease;
  const FileInfo& temp_info = p.temp_info;
  const std::string shown = report.file_name(name);
  if (!still_the_file(dir, temp_path, temp_info, false)) {
    // What is there now is somebody else's: it stays, and so does the original.
    std::fprintf(report.error_out(),
                 "Did not replace %s: its temporary file %s was replaced by another program; %s is unchanged\n",
                 shown.c_str(), report.file_name(temp_path).c_str(), shown.c_str());
    set_interrupt_cleanup(dir, "");
    return Status::failed;
  }
  if (lease == Lease::writer) {
    discard_temp(report, dir, temp_path);
    return refused_writer(report, name);
  }
  // A lease broken since says that another program opened it for writing:
  // what it writes would go to the old file once the new one has the name.
  if (!still_the_file(dir, name, info, true) || (lease == Lease::held && !lease_kept(original))) {
    discard_temp(report, dir, temp_path);
    std::fprintf(report.error_out(),
                 "Did not replace %s: another program changed it while it was being rewritten; it is left as that "
                 "program made it\n",
                 shown.c_str());
    return Status::failed;
  }
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (p.read_only) {
    discard_temp(report, dir, temp_path);
    return refused_read_only(report, name, p.read_only_reason);
  }
  // After the checks: a link changes the original's change time.
  Backup backup{backup_suffix.empty() ? std::string() : name + backup_suffix, {}};
  if (!backup.name.empty() && make_backup(report, counters, dir, name, original, info, backup) != Status::ok) {
    discard_temp(report, dir, temp_path);
    return Status::failed;
  }
  SysError err = prepare_to_replace(original);
  if (!err) {
    // Renamed and forgotten by the clean-up as one step: after the rename
    // the temporary name is the user's file, and the backup's temporary
    // name the only copy of the old content, which an interruption now
    // gives the backup's name instead of removing it.
    InterruptsHeld held;
    err = rename_file(dir, temp_path, name);
    if (!err) set_interrupt_cleanup(dir, "");
    if (!err && !backup.temp.empty()) set_interrupt_backup(dir, backup.temp, backup.name);
  }
  if (err) {
    // The rename is one step: when it fails the original is still whole.
    drop_backup(report, dir, backup);
    discard_temp(report, dir, temp_path);
    std::fprintf(report.error_out(),
                 "\nERROR! COULD NOT RENAME %s to %s!!! (%s)\n%s is unchanged; the new content is discarded.\n\n",
                 report.file_name(temp_path).c_str(), shown.c_str(), describe(err).c_str(), shown.c_str());
    return Status::failed;
  }
  ++counters.renames;
  if (!backup.temp.empty()) return keep_backup(report, dir, name, backup);
  return Status::ok;
}

}  // namespace

PreparedFile prepare_file(const FileHandle& dir, const std::string& name, const PrepareWay& way) {
  PreparedFile p;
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
    p.reason = pass_failure(pass.error, input, temp);
    p.unreadable = pass.error == PassError::read || p.reason.read_side;
  } else if (!temp.created()) {
    // Nothing will be written: its lock has done its work, and closing it
    // here spares the thread that commits, which every file goes through.
    (void)p.in.close();
  } else if (!temp.complete(p.info, p.temp_info, way.flushes == nullptr)) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = temp.failure();
  } else if (SysError err = close_keeping_lock(temp.file())) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {TempOutput::Failure::io, "Error writing output file", {}, err};
  } else if (way.flushes != nullptr) {
    // Its data is on its way out already; the flush is waited for in its
    // turn, while those of the files prepared meanwhile are under way.
    p.flush = way.flushes->submit(std::move(temp.file()));
  }
  // Asked here, ahead of its turn: there the original is checked to be the
  // file that was read, its change time included, and whatever changes who
  // may write it changes that time too. A dry run tells what it finds.
  if (p.ready() && p.changes > 0) p.read_only = is_read_only(dir, name, p.info, p.read_only_reason);
  p.temp = std::move(temp.file());
  p.temp_path = temp.path();
  return p;
}

namespace {

// A dry run's turn: the report and the failures a run would meet that can
// be known without writing; nothing is made, named or renamed.
Commit commit_dry(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p, bool announced) {
  const Report& report = run.report;
  if (!announced) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    return Commit::failed;
  }
  const bool changes = p.changes > 0;
  if (changes && append_only_here(run, dir)) {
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
      check_backup_name(report, dir, name, {name + run.backup_suffix, {}}) != Status::ok) {
    return Commit::failed;
  }
  if (changes && run.diff.on) return show_diff(run, dir, name) == Status::ok ? Commit::ok : Commit::failed;
  if (changes) list_changed(run, name);
  return Commit::ok;
}

}  // namespace

Status told_failure(const Report& report, const std::string& name, const PreparedFile& p) {
  if (p.failed == PreparedFile::Failed::open) {
    std::fprintf(report.error_out(), "Could not open %s! (%s)\n", report.file_name(name).c_str(),
                 p.locked && p.reason.err.in_use() ? "locked by another run of kelvrep or another program"
                                                   : describe(p.reason.err).c_str());
    return Status::failed;
  }
  return temp_failed(report, name, p.reason);
}

Commit commit_file(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p, bool announced) {
  const Report& report = run.report;
  // Its flush ends before anything else is done with it, and one that
  // failed fails the file as a flush done at once does.
  if (SysError err = p.flush.wait(p.temp)) {
    p.failed = PreparedFile::Failed::complete;
    p.reason = {TempOutput::Failure::io, "Error writing output file", {}, err};
  }
  if (p.failed == PreparedFile::Failed::open) {
    told_failure(report, name, p);
    return Commit::failed;
  }
  if (run.dry_run) return commit_dry(run, dir, name, p, announced);
  // A file of the list may be another's backup name: that backup, made
  // since this file was prepared, has the name now. In its turn the file
  // is read as a run that does every file in turn reads it.
  if (!announced && !run.backup_suffix.empty() && p.ready() && !still_the_file(dir, name, p.info, true)) {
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
    if (temp_path.empty() && append_only_here(run, dir)) {
      if (!announced) announce(report, name);
      refused_append_only(report, name);
      return Commit::failed;
    }
    const std::uint32_t counter = run.counters.temp_counter;
    SysError err;
    if (temp_path.empty()) err = name_temp_file(p.temp, dir, name, run.counters, temp_path);
    if (err && !announced) {
      run.counters.temp_counter = counter;
      return Commit::again;
    }
    if (err) {
      temp_failed(report, name, {TempOutput::Failure::create, nullptr, {}, err});
      return Commit::failed;
    }
  }
  if (!announced) announce(report, name);
  if (p.failed == PreparedFile::Failed::pass) {
    temp_failed(report, name, p.reason);
    drop_temp(report, dir, p.temp, p.temp_path);
    return Commit::failed;
  }
  if (!report.quiet) std::fprintf(report.line_out(), "\tChanged: %" PRIu64 "\n", p.changes);
  run.counters.total_changes += p.changes;
  if (p.failed == PreparedFile::Failed::complete) {
    temp_failed(report, name, p.reason);
    drop_temp(report, dir, p.temp, temp_path);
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
  const Status status = replace_original(report, run.counters, dir, name, p, temp_path, run.backup_suffix);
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

Status rewrite_in_turn(FileRun& run, const FileHandle& dir, const std::string& name) {
  const TempOutput::Named named{run.counters, name};
  const std::function<void()> opened = [&] { announce(run.report, name); };
  const PrepareWay way{run.replacement, run.buffers, run.write_behind,   run.dry_run,
                       &named,          &opened,     run.report.progress};
  PreparedFile p = prepare_file(dir, name, way);
  // The lock may be this run's own: the original it replaced under
  // another name (a hard link), whose close is still waiting. Nothing has
  // been told of this file yet.
  if (p.failed == PreparedFile::Failed::open && p.locked && p.reason.err.in_use() && run.flusher != nullptr) {
    run.flusher->drain();
    p = prepare_file(dir, name, way);
  }
  return commit_file(run, dir, name, p, true) == Commit::ok ? Status::ok : Status::failed;
}

}  // namespace kelvrep
