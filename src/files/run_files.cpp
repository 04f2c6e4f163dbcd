#include "files/run_files.h"

#include <optional>

#include "engine/process_stream.h"
#include "engine/write_behind.h"
#include "files/input_source.h"
#include "files/process_files.h"
#include "files/process_list.h"
#include "files/process_tree.h"
#include "files/run_pools.h"
#include "files/stream_adapters.h"
#include "platform/error_report.h"

namespace kelvrep {

Status run_files(const RunConfig& config, RunState& state, std::string_view pattern, unsigned processors) {
  RunPools pools(config, processors, state.report.progress);
  FileRun run{config, state, pools};
  const bool tree = config.mode == RunConfig::Mode::tree;
  // A tree's scout reads ahead from its start.
  if (tree) pools.start();
  Status result = tree ? process_tree(run, pattern) : process_files(run, pattern);
  if (state.failed) result = Status::failed;  // told on the way, with --keep-going
  if (pools.finish(state.report) != Status::ok) result = Status::failed;
  return result;
}

Status run_listed(const RunConfig& config, RunState& state, NameList& list, const std::string& list_shown,
                  unsigned processors) {
  RunPools pools(config, processors, state.report.progress);
  FileRun run{config, state, pools};
  Status result = process_list(run, list, list_shown);
  if (state.failed) result = Status::failed;
  if (pools.finish(state.report) != Status::ok) result = Status::failed;
  return result;
}

Status run_pipe(const RunConfig& config, RunState& state, NativeHandle in, NativeHandle out_handle,
                unsigned processors) {
  InputSource input(in);
  input.choose_for_stream();
  OutStream out(out_handle);
  OutSink sink(out);
  // A mapped input's output is written while the next block is scanned.
  std::optional<WriteBehind> behind;
  if (input.mapped() && processors > 1) behind.emplace(sink);
  ByteSink& to = behind ? static_cast<ByteSink&>(*behind) : sink;
  const PassError error = process_stream(input.source(), &to, config.replacement(), nullptr, &state.buffers).error;
  input.finish_stream();
  const Report& report = state.report;
  switch (error) {
    case PassError::none: return Status::ok;
    case PassError::read: report_error(report.error_out(), "Error reading standard input", input.error()); break;
    case PassError::write: report_error(report.error_out(), "Error writing standard output", out.error()); break;
    case PassError::no_memory:
      report_error(report.error_out(), "Could not allocate the chunk buffers", SysError::out_of_memory());
      break;
    case PassError::deferred: break;  // there is none
  }
  return Status::failed;
}

}  // namespace kelvrep
