#pragma once

#include <cstdio>

#include "platform/sys_error.h"

namespace kelvrep {

// Which of the standard descriptors the program was started without.
struct ClosedStreams {
  bool in = false;
  bool out = false;
  bool err = false;
};

// Puts /dev/null in place of any of descriptors 0, 1 and 2 that is closed,
// so that no file the program opens can take one of their numbers and get
// report lines written into it. Returns which were closed.
ClosedStreams guard_standard_descriptors();

// Lets a write to a pipe whose reader has gone fail with EPIPE instead of
// ending the process, so that a run over files is never cut off half-way
// by the reader of its report going away.
void ignore_broken_pipes();

// Flushes stream and tells whether everything written to it arrived.
SysError flush_stream(std::FILE* stream);

}  // namespace kelvrep
