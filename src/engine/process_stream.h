#pragma once

#include <cstdint>

#include "engine/run_state.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// An output that is made only once it is needed, so that an input without
// an occurrence causes no write at all.
class DeferredOutput {
 public:
  virtual ~DeferredOutput() = default;
  // Makes the output, copies into it the first `same` bytes of the input,
  // which pass through unchanged, and points out at it. Reports its own
  // failure and returns 0 or the status to end the pass with.
  virtual int open(std::uint64_t same, OutStream& out) = 0;
};

// Copies in to out with every occurrence of state.find replaced by
// state.repl, chunk by chunk in constant memory. Sets state.file_changes,
// prints the "\tChanged:" line unless quiet and adds to total_changes.
// Returns 0, or the errno of a failed read or write after reporting it
// (1 if the buffers could not be had). Neither opens nor closes a stream.
// With deferred, out is made through it when the first occurrence is met;
// until then nothing is written.
int process_stream(InStream& in, OutStream& out, RunState& state, DeferredOutput* deferred = nullptr);

}  // namespace kelvrep
