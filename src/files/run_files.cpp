/*
 * Runs a decided configuration over a directory or tree, over a list's names, or as a filter
 * between two handles. The two file runs bundle configuration, state and a fresh RunPools into a
 * FileRun, hand it to the matching process function, and finish the pools last, so that a
 * directory that could not be flushed counts in the result. The filter uses no pools: it joins a
 * source, a sink and process_stream directly.
 */
#include "files/run_files.h"

#include <optional>

#include "engine/process_stream.h"
#include "engine/write_behind.h"
#include "files/input_source.h"
#include "files/messages.h"
#include "files/process_files.h"
#include "files/process_list.h"
#include "files/process_tree.h"
#include "files/run_pools.h"
#include "files/stream_adapters.h"

namespace kelvrep {

Status run_files(const RunConfig& config, RunState& state, const FileHandle& dir, std::string_view pattern,
                 unsigned processors) {
  RunPools pools(config, processors, state.report.progress);
  FileRun run{config, state, pools};
  const bool tree = config.mode == RunConfig::Mode::tree;
  // A tree is walked ahead of its renames from its start.
  if (tree) pools.start();
  Status result = tree ? process_tree(run, pattern, dir) : process_files(run, pattern, dir);
  if (state.failed) result = Status::failed;  // told on the way, with --keep-going
  // Called after a failed run too, since files renamed before the failure still need their
  // directories flushed. It can turn ok into failed, not the reverse.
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
  // Otherwise behind stays empty and the pass writes straight to sink. Being declared after sink,
  // behind is destroyed before the sink it writes to.
  if (input.mapped() && processors > 1) behind.emplace(sink);
  ByteSink& to = behind ? static_cast<ByteSink&>(*behind) : sink;
  const PassResult pass = process_stream(input.source(), &to, config.replacement(), nullptr, &state.buffers);
  input.finish_stream();
  const Report& report = state.report;
  switch (pass.error) {
    case PassError::none: return Status::ok;
    case PassError::read: tell(report, Msg::read_stdin, {}, pass.reason); break;
    case PassError::write: tell(report, Msg::write_stdout, {}, pass.reason); break;
    case PassError::no_memory: tell(report, Msg::no_buffers, {}, pass.reason); break;
    case PassError::deferred: break;  // there is none
  }
  return Status::failed;
}

}  // namespace kelvrep
