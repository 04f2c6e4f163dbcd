#include "files/process_files.h"

#include <cinttypes>
#include <string>

#include "engine/process_stream.h"
#include "files/dir_flusher.h"
#include "files/prepared_file.h"
#include "files/stream_adapters.h"
#include "files/temp_file.h"
#include "files/temp_output.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The temporary file goes; if even that fails, say where it is.
void discard_temp(const Report& report, const std::string& temp_path) {
  InterruptsHeld held;
  if (SysError err = delete_file(temp_path)) {
    report_error(report.err, "Could not delete temporary file", report.err_name(temp_path), err);
  }
  set_interrupt_cleanup("");
}

// The directory's name in a message: here, or asked of the system.
std::string dir_name(const std::string& here) {
  std::string name = here;
  if (name.empty() && query_current_dir(name)) name.assign(1, '.');
  return name;
}

Status failed_with(const Report& report, const char* text, SysError err) {
  report_error(report.err, text, err);
  return Status::failed;
}

// Reports why the temporary file of name could not be made or completed.
Status temp_failed(const Report& report, const std::string& name, const TempOutput::Failure& f) {
  switch (f.kind) {
    case TempOutput::Failure::create:
      std::fprintf(report.err, "Could not create new file %s! (%s)\n", report.err_name(name).c_str(),
                   describe(f.err).c_str());
      return Status::failed;
    case TempOutput::Failure::access:
      if (f.attr.empty()) {
        report_error(report.err, "Could not give the new file the permissions of", report.err_name(name), f.err);
      } else {
        report_error(report.err, ("Could not give the new file the extended attribute " + f.attr + " of").c_str(),
                     report.err_name(name), f.err);
      }
      return Status::failed;
    case TempOutput::Failure::io: break;
  }
  return failed_with(report, f.what, f.err);
}

// Reports how the pass over name failed.
Status pass_failed(const Report& report, const std::string& name, PassError error, SysError read_error,
                   TempOutput& temp) {
  switch (error) {
    case PassError::read: return failed_with(report, "Error reading input file", read_error);
    case PassError::write: return failed_with(report, "Error writing output file", temp.stream().error());
    case PassError::no_memory:
      return failed_with(report, "Could not allocate the chunk buffers", SysError::out_of_memory());
    case PassError::deferred: return temp_failed(report, name, temp.failure());
    case PassError::none: break;
  }
  return Status::ok;
}

// Closes the completed temporary file, which shows whether its data went
// out; its lock stays with lock until the rename.
Status close_temp(const Report& report, FileHandle& temp, FileHandle& lock) {
  SysError err = duplicate(temp, lock);
  if (!err) err = temp.close();
  return err ? failed_with(report, "Error writing output file", err) : Status::ok;
}

// Puts the temporary file in the original's place, if both names still are
// the files this run wrote and read and the original may be replaced.
Status commit(const Report& report, RunCounters& counters, const std::string& name, FileHandle& original,
              const FileInfo& info, const std::string& temp_path, const FileInfo& temp_info) {
  const std::string shown = report.err_name(name);
  if (!still_the_file(temp_path, temp_info, false)) {
    // What is there now is somebody else's: it stays, and so does the original.
    std::fprintf(report.err,
                 "Did not replace %s: its temporary file %s was replaced by another program; %s is unchanged\n",
                 shown.c_str(), report.err_name(temp_path).c_str(), shown.c_str());
    set_interrupt_cleanup("");
    return Status::failed;
  }
  if (!still_the_file(name, info, true)) {
    discard_temp(report, temp_path);
    std::fprintf(report.err,
                 "Did not replace %s: another program changed it while it was being rewritten; it is left as that "
                 "program made it\n",
                 shown.c_str());
    return Status::failed;
  }
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (SysError reason; is_read_only(name, info, reason)) {
    discard_temp(report, temp_path);
    if (reason) {
      std::fprintf(report.err, "Could not delete original %s! (%s)\n", shown.c_str(), describe(reason).c_str());
    } else {
      std::fprintf(report.err, "Could not delete original %s!\n", shown.c_str());
    }
    return Status::failed;
  }
  SysError err = prepare_to_replace(original);
  if (!err) {
    // Renamed and forgotten by the clean-up as one step: after the rename
    // the temporary name is the user's file.
    InterruptsHeld held;
    err = rename_file(temp_path, name);
    if (!err) set_interrupt_cleanup("");
  }
  if (err) {
    // The rename is one step: when it fails the original is still whole.
    discard_temp(report, temp_path);
    std::fprintf(report.err,
                 "\nERROR! COULD NOT RENAME %s to %s!!! (%s)\n%s is unchanged; the new content is discarded.\n\n",
                 report.err_name(temp_path).c_str(), shown.c_str(), describe(err).c_str(), shown.c_str());
    return Status::failed;
  }
  ++counters.renames;
  return Status::ok;
}

Status process_one(FileRun& run, const std::string& name) {
  const Report& report = run.report;
  FileHandle in_file;
  FileInfo info;
  if (SysError err = open_input(name, in_file, info)) {
    std::fprintf(report.err, "Could not open %s! (%s)\n", report.err_name(name).c_str(), describe(err).c_str());
    return Status::failed;
  }
  // Held until the new content has the name, so that two runs over the
  // same files take turns instead of losing each other's changes.
  if (SysError err = lock_file(in_file)) {
    std::fprintf(report.err, "Could not open %s! (%s)\n", report.err_name(name).c_str(),
                 err.in_use() ? "locked by another run of kelvrep or another program" : describe(err).c_str());
    return Status::failed;
  }
  if (!report.quiet) std::fprintf(report.out, "Processing: %s\n", report.out_name(name).c_str());

  TempOutput temp(in_file, has_holes(info), run.counters, name);
  InStream in(in_file.get());
  InSource read_source(in);
  // A large file is scanned where the system keeps it, not copied in first.
  MappedInput mapped;
  MappedSource mapped_source(mapped);
  const bool is_mapped = info.size >= MAP_FROM && mapped.map(in_file, info.size);
  if (!is_mapped) in.advise_sequential();
  // On more than one processor, its output is written while it is scanned.
  if (is_mapped && run.write_behind) temp.write_behind();
  ByteSource& source = is_mapped ? static_cast<ByteSource&>(mapped_source) : read_source;
  const PassResult pass = process_stream(source, nullptr, run.replacement, &temp, &run.buffers);
  Status status = pass_failed(report, name, pass.error, is_mapped ? mapped.error() : in.error(), temp);
  if (status == Status::ok) {
    if (!report.quiet) std::fprintf(report.out, "\tChanged: %" PRIu64 "\n", pass.changes);
    run.counters.total_changes += pass.changes;
  }
  if (!temp.created()) {
    // Nothing was written, so there is nothing to undo.
    if (status == Status::ok) ++run.counters.files_processed;
    return status;
  }
  FileInfo temp_info;
  if (status == Status::ok && !temp.complete(info, temp_info)) status = temp_failed(report, name, temp.failure());
  FileHandle temp_lock;
  if (status == Status::ok) status = close_temp(report, temp.file(), temp_lock);
  if (status != Status::ok) {
    (void)temp.file().close();
    discard_temp(report, temp.path());
    return status;
  }

  ++run.counters.files_processed;
  return commit(report, run.counters, name, in_file, info, temp.path(), temp_info);
}

// A prepared file in its turn: named, reported, checked and renamed as the
// file would have been done alone. Nothing is reported before it has its
// name and its lock: if either cannot be had, it is left undone and
// *alone is set, for the file to be done alone.
Status commit_prepared(FileRun& run, const std::string& name, PreparedFile& p, bool& alone) {
  const Report& report = run.report;
  std::string temp_path;
  FileHandle temp_lock;
  alone = false;
  if (p.temp.valid()) {
    const std::uint32_t counter = run.counters.temp_counter;
    SysError err = name_temp_file(p.temp, name, run.counters, temp_path);
    if (!err && (err = duplicate(p.temp, temp_lock))) discard_temp(report, temp_path);
    if (err) {
      run.counters.temp_counter = counter;
      alone = true;
      return Status::ok;
    }
  }
  if (!report.quiet) {
    std::fprintf(report.out, "Processing: %s\n\tChanged: %" PRIu64 "\n", report.out_name(name).c_str(), p.changes);
  }
  run.counters.total_changes += p.changes;
  if (!p.temp.valid()) {
    ++run.counters.files_processed;
    return Status::ok;
  }
  if (SysError err = p.temp.close()) {
    failed_with(report, "Error writing output file", err);
    discard_temp(report, temp_path);
    return Status::failed;
  }
  ++run.counters.files_processed;
  const Status status = commit(report, run.counters, name, p.in, p.info, temp_path, p.temp_info);
  if (run.flusher != nullptr) run.flusher->close_later(std::move(p.in));
  return status;
}

// Files in order, each prepared ahead by the workers where it could be. One
// that could not be is done alone: what was prepared after it is dropped
// first, so that it meets what a run on one processor meets.
Status process_prepared(FileRun& run, const std::vector<std::string>& names, const FileHandle& dir, const FileId* id) {
  Preparers& preparers = *run.preparers;
  preparers.begin(dir, id, names);
  // Whatever happens, nothing prepared stays behind the turn.
  struct End {
    Preparers& p;
    ~End() { p.end(); }
  } end{preparers};
  for (std::size_t i = 0; i < names.size(); ++i) {
    PreparedFile p = preparers.take(i);
    bool alone = !p.ready;
    if (!alone && commit_prepared(run, names[i], p, alone) != Status::ok) return Status::failed;
    if (!alone) continue;
    p = {};
    preparers.pause();
    if (run.flusher != nullptr) run.flusher->drain();
    if (process_one(run, names[i]) != Status::ok) return Status::failed;
    preparers.resume(i + 1);
  }
  return Status::ok;
}

// The files of the directory, in order; the first failure ends them. In a
// tree, id is the directory's identity.
Status process_found(FileRun& run, FileSearch& search, SearchStep step, const FileId* id) {
  // Handing a few files to other threads costs more than doing them here,
  // unless they were handed over ahead of their turn: then every directory
  // takes its turn there, the empty ones too.
  constexpr std::size_t FEW_FILES = 8;
  Preparers* preparers = run.preparers;
  const bool ahead = preparers != nullptr && id != nullptr && preparers->ahead();
  if (preparers != nullptr && step != SearchStep::failed &&
      (ahead || (step == SearchStep::entry && search.names().size() > FEW_FILES))) {
    FileHandle dir;
    if (!open_current_dir(dir)) return process_prepared(run, search.names(), dir, id);
  }
  while (step == SearchStep::entry) {
    if (process_one(run, search.name()) != Status::ok) return Status::failed;
    step = search.next();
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
      report_error(run.report.err, "Could not flush directory", run.report.err_name(shown), err);
      status = Status::failed;
    }
  }
  if (status != Status::ok || step != SearchStep::failed) return status;
  report_error(run.report.err, "Could not search directory", run.report.err_name(dir_name(here)), search.error());
  return Status::failed;
}

}  // namespace kelvrep
