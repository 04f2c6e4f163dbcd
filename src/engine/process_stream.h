#pragma once

#include "engine/run_state.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// Copies in to out with every occurrence of state.find replaced by
// state.repl, chunk by chunk in constant memory. Sets state.file_changes,
// prints the "\tChanged:" line unless quiet and adds to total_changes.
// Returns 0, or the errno of a failed read or write after reporting it
// (1 if the buffers could not be had). Neither opens nor closes a stream.
int process_stream(InStream& in, OutStream& out, RunState& state);

}  // namespace kelvrep
