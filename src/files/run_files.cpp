#include "files/run_files.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/process_stream.h"
#include "engine/write_behind.h"
#include "files/dir_flusher.h"
#include "files/flush_queue.h"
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

Status run_files(FileRun& run, const FileHandle& dir, bool tree, std::string_view pattern, unsigned processors) {
  processors = std::min(processors, tuning::MAX_WORKERS);
  // Within a tight limit on open files, the run is the one-processor run,
  // each file flushed as soon as it is written.
  const unsigned long open_files = open_files_allowed();
  const bool roomy = open_files >= tuning::FILES_FOR_WORKERS;
  if (!roomy) processors = 1;
  run.write_behind = processors > 1;
  // Declared first, so that it goes last: the files prepared ahead hold
  // their flushes' tickets.
  FlushQueue flushes(tuning::FLUSH_DEPTH);
  DirFlusher flusher(tuning::flushers(processors, open_files), tuning::close_batch(open_files));
  run.flusher = &flusher;
  // Files are read, scanned and written on every processor the run may
  // use; they are named, reported and renamed in their order here. None
  // of these threads start until a directory has files enough for them.
  std::unique_ptr<LookAhead> ahead;
  bool started = false;
  run.start_pools = [&] {
    if (started) return;
    started = true;
    if (roomy && !run.dry_run) run.flushes = &flushes;
    flusher.start();
    // On one processor, too, a worker prepares the files to come, across
    // directories, while this thread waits for the flushes before their
    // renames: those waits are on the disk, not on the processor.
    const unsigned workers = processors > 1 || run.flushes != nullptr ? processors : 0;
    if (workers > 0) {
      ahead = std::make_unique<LookAhead>(workers, run.replacement, open_files, run.dry_run, run.report.progress,
                                          run.flushes);
      // Without a worker, every file is done in its turn.
      if (ahead->pool().workers() == 0) ahead.reset();
    }
    run.ahead = ahead.get();
  };
  // A tree's scout reads ahead from its start.
  if (tree) run.start_pools();

  Status result = tree ? process_tree(run, pattern, dir) : process_files(run, pattern, dir);
  if (run.failed) result = Status::failed;  // told on the way, with --keep-going
  run.start_pools = nullptr;
  // Everything renamed is on the disk before the run says it is done.
  for (const auto& [flushed, err] : flusher.finish()) {
    report_error(run.report.error_out(), "Could not flush directory", run.report.err_name(flushed), err);
    result = Status::failed;
  }
  run.flusher = nullptr;
  run.ahead = nullptr;
  run.flushes = nullptr;
  return result;
}

Status run_listed(FileRun& run, NameList& list, const std::string& list_shown, unsigned processors) {
  processors = std::min(processors, tuning::MAX_WORKERS);
  const unsigned long open_files = open_files_allowed();
  if (open_files < tuning::FILES_FOR_WORKERS) processors = 1;
  run.write_behind = processors > 1;
  DirFlusher flusher(tuning::flushers(processors, open_files), tuning::close_batch(open_files));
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
