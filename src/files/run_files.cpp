#include "files/run_files.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/process_stream.h"
#include "engine/write_behind.h"
#include "files/dir_flusher.h"
#include "files/input_source.h"
#include "files/look_ahead.h"
#include "files/process_files.h"
#include "files/process_list.h"
#include "files/process_tree.h"
#include "files/stream_adapters.h"
#include "files/tuning.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"

namespace kelvrep {

Status run_files(FileRun& run, bool tree, std::string_view pattern, unsigned processors) {
  processors = std::min(processors, tuning::MAX_WORKERS);
  // Within a tight limit on open files, the run is the one-processor run.
  const unsigned long open_files = open_files_allowed();
  if (open_files < tuning::FILES_FOR_WORKERS) processors = 1;
  // Files are read, scanned and written on every processor the run may
  // use; they are named, reported and renamed in their order here.
  std::unique_ptr<LookAhead> ahead;
  if (processors > 1) {
    ahead = std::make_unique<LookAhead>(processors, run.replacement, open_files, run.dry_run, run.report.progress);
    // Without a worker, every file is done in its turn.
    if (ahead->pool().workers() == 0) ahead.reset();
  }
  run.ahead = ahead.get();
  run.write_behind = processors > 1;
  // Flushes and closes mostly wait on the disk: a few threads take them.
  DirFlusher flusher(processors > 1 ? std::min(processors, tuning::FLUSHERS) : 0);
  run.flusher = &flusher;

  Status result = tree ? process_tree(run, pattern) : process_files(run, pattern);
  if (run.failed) result = Status::failed;  // told on the way, with --keep-going
  // Everything renamed is on the disk before the run says it is done.
  for (const auto& [dir, err] : flusher.finish()) {
    report_error(run.report.error_out(), "Could not flush directory", run.report.err_name(dir), err);
    result = Status::failed;
  }
  run.flusher = nullptr;
  run.ahead = nullptr;
  return result;
}

Status run_listed(FileRun& run, NameList& list, const std::string& list_shown, unsigned processors) {
  processors = std::min(processors, tuning::MAX_WORKERS);
  if (open_files_allowed() < tuning::FILES_FOR_WORKERS) processors = 1;
  run.write_behind = processors > 1;
  DirFlusher flusher(processors > 1 ? std::min(processors, tuning::FLUSHERS) : 0);
  run.flusher = &flusher;
  Status result = process_list(run, list, list_shown);
  if (run.failed) result = Status::failed;
  for (const auto& [dir, err] : flusher.finish()) {
    report_error(run.report.error_out(), "Could not flush directory", run.report.err_name(dir), err);
    result = Status::failed;
  }
  run.flusher = nullptr;
  return result;
}

Status run_pipe(FileRun& run, NativeHandle in, NativeHandle out_handle, unsigned processors) {
  InputSource input(in);
  input.choose_for_stream();
  OutStream out(out_handle);
  OutSink sink(out);
  // A mapped input's output is written while the next block is scanned.
  std::optional<WriteBehind> behind;
  if (input.mapped() && processors > 1) behind.emplace(sink);
  ByteSink& to = behind ? static_cast<ByteSink&>(*behind) : sink;
  const PassError error = process_stream(input.source(), &to, run.replacement, nullptr, &run.buffers).error;
  input.finish_stream();
  switch (error) {
    case PassError::none: return Status::ok;
    case PassError::read: report_error(run.report.error_out(), "Error reading standard input", input.error()); break;
    case PassError::write: report_error(run.report.error_out(), "Error writing standard output", out.error()); break;
    case PassError::no_memory:
      report_error(run.report.error_out(), "Could not allocate the chunk buffers", SysError::out_of_memory());
      break;
    case PassError::deferred: break;  // there is none
  }
  return Status::failed;
}

}  // namespace kelvrep
