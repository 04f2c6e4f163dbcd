#pragma once

#include <string>
#include <string_view>

#include "files/file_run.h"
#include "files/name_list.h"
#include "files/run_config.h"
#include "files/run_state.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// Runs over the files of the directory open as dir that match pattern,
// or in a tree run over the whole tree below it, on up to processors
// processors:
// sets up the workers that prepare files ahead and the threads that flush
// and close, and waits until every renamed file's directory is on the
// disk. A directory that could not be flushed is told at the end.
Status run_files(const RunConfig& config, RunState& state, const FileHandle& dir, std::string_view pattern,
                 unsigned processors);

// Runs over the files that list names, each in its turn (no worker
// prepares them ahead), with the threads that flush and close.
Status run_listed(const RunConfig& config, RunState& state, NameList& list, const std::string& list_shown,
                  unsigned processors);

// Filters in to out, on up to processors processors.
Status run_pipe(const RunConfig& config, RunState& state, NativeHandle in, NativeHandle out, unsigned processors);

}  // namespace kelvrep
