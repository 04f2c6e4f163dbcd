#include "files/process_files.h"

#include <cinttypes>
#include <string>

#include "engine/process_stream.h"
#include "files/stream_adapters.h"
#include "files/temp_file.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The temporary file of one input, made when the pass meets the first
// occurrence: until then the new content is the old one, so a file without
// an occurrence is only ever read.
class TempOutput : public DeferredSink {
 public:
  TempOutput(const FileHandle& in, bool holes, RunCounters& counters, const std::string& name)
      : in_(in), holes_(holes), counters_(counters), name_(name) {}

  ByteSink* open(std::uint64_t same) override {
    if (SysError err = create_temp_file(name_, counters_, file_, path_)) {
      failure_ = {nullptr, err};
      return nullptr;
    }
    out_.set_handle(file_.get());
    // A file with holes keeps them: blocks of zeros are not written.
    if (holes_) out_.keep_holes(HOLE_BLOCK);
    bool read_side = false;
    const SysError err = holes_ ? copy_prefix(in_, out_, same, read_side) : copy_prefix(in_, file_, same, read_side);
    if (err) {
      failure_ = {read_side ? "Error reading input file" : "Error writing output file", err};
      return nullptr;
    }
    return &sink_;
  }

  // Why open failed: the report's text, or none when no temporary file
  // could be made.
  struct Failure {
    const char* what = nullptr;
    SysError err;
  };
  const Failure& failure() const { return failure_; }

  bool created() const { return !path_.empty(); }
  FileHandle& file() { return file_; }
  OutStream& stream() { return out_; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t HOLE_BLOCK = 4096;

  const FileHandle& in_;
  bool holes_;
  RunCounters& counters_;
  const std::string& name_;
  FileHandle file_;
  std::string path_;
  OutStream out_;
  OutSink sink_{out_};
  Failure failure_;
};

// The temporary file goes; if even that fails, say where it is.
void discard_temp(const Report& report, const std::string& temp_path) {
  InterruptsHeld held;
  if (SysError err = delete_file(temp_path)) {
    report_error(report.err, "Could not delete temporary file", report.err_name(temp_path), err);
  }
  set_interrupt_cleanup("");
}

Status failed_with(const Report& report, const char* text, SysError err) {
  report_error(report.err, text, err);
  return Status::failed;
}

// Reports how the pass over name failed.
Status pass_failed(const Report& report, const std::string& name, PassError error, const InStream& in,
                   TempOutput& temp) {
  switch (error) {
    case PassError::read: return failed_with(report, "Error reading input file", in.error());
    case PassError::write: return failed_with(report, "Error writing output file", temp.stream().error());
    case PassError::no_memory:
      return failed_with(report, "Could not allocate the chunk buffers", SysError::out_of_memory());
    case PassError::deferred: break;
    case PassError::none: return Status::ok;
  }
  const TempOutput::Failure& f = temp.failure();
  if (f.what != nullptr) return failed_with(report, f.what, f.err);
  std::fprintf(report.err, "Could not create new file %s! (%s)\n", report.err_name(name).c_str(),
               describe(f.err).c_str());
  return Status::failed;
}

// Gives the finished temporary file what the original lets whom do and
// closes it; its lock stays with lock.
Status finish_temp(const Report& report, const std::string& name, const FileHandle& in, const FileInfo& info,
                   TempOutput& temp, FileHandle& lock) {
  std::string attr;
  if (SysError err = copy_access(in, temp.file(), info, attr)) {
    // The new file must not widen or narrow who may read or run it.
    if (attr.empty()) {
      report_error(report.err, "Could not give the new file the permissions of", report.err_name(name), err);
    } else {
      report_error(report.err, ("Could not give the new file the extended attribute " + attr + " of").c_str(),
                   report.err_name(name), err);
    }
    return Status::failed;
  }
  if (SysError err = duplicate(temp.file(), lock)) return failed_with(report, "Error writing output file", err);
  if (SysError err = temp.file().close()) return failed_with(report, "Error writing output file", err);
  return Status::ok;
}

// Puts the temporary file in the original's place, if both names still are
// the files this run wrote and read and the original may be replaced.
Status commit(const Report& report, const std::string& name, const FileInfo& info, const std::string& temp_path,
              const FileInfo& temp_info) {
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
  SysError err;
  {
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
  in.advise_sequential();
  InSource source(in);
  const PassResult pass = process_stream(source, nullptr, run.replacement, &temp);
  Status status = pass_failed(report, name, pass.error, in, temp);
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
  if (status == Status::ok) {
    temp.stream().finish();
    if (temp.stream().failed()) status = failed_with(report, "Error writing output file", temp.stream().error());
  }
  if (status == Status::ok) {
    if (SysError err = file_info(temp.file(), temp_info))
      status = failed_with(report, "Error writing output file", err);
  }
  FileHandle temp_lock;
  if (status == Status::ok) status = finish_temp(report, name, in_file, info, temp, temp_lock);
  if (status != Status::ok) {
    (void)temp.file().close();
    discard_temp(report, temp.path());
    return status;
  }

  ++run.counters.files_processed;
  return commit(report, name, info, temp.path(), temp_info);
}

}  // namespace

Status process_files(FileRun& run, std::string_view pattern, const std::string& here) {
  FileSearch search;
  SearchStep step = search.first(pattern, MASK_FILES);
  while (step == SearchStep::entry) {
    if (process_one(run, search.name()) != Status::ok) return Status::failed;
    step = search.next();
  }
  if (step == SearchStep::no_more_files) return Status::ok;
  std::string shown = here;
  if (shown.empty() && query_current_dir(shown)) shown.assign(1, '.');
  report_error(run.report.err, "Could not search directory", run.report.err_name(shown), search.error());
  return Status::failed;
}

}  // namespace kelvrep
