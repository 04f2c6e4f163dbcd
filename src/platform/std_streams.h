#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Which of the standard descriptors the program was started without.
struct [[nodiscard]] ClosedStreams {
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

// The handles of standard input and output, for the byte streams of pipe
// mode.
NativeHandle standard_input();
NativeHandle standard_output();

// The program's arguments as UTF-8 (on Windows from its UTF-16 command
// line), argv[0] first.
std::vector<std::string> program_arguments(int argc, const void* argv);

// How the lines written to a standard stream end in a file or a pipe.
// Standard output and standard error start as report text: with the
// system's line ends, CR LF on Windows as other Windows programs write
// their text, LF elsewhere. What must reach its reader byte for byte
// (names ended by NUL, a file's own lines) is written as bytes. A console
// is written as text, one character at a time, whatever is chosen; pipe
// mode's data goes around the stream, through its handle, and is never
// changed.
enum class LineEnds { report, bytes };

// Makes what is written to stream (standard output or standard error)
// from now on end its lines as ends says; what was written before is
// flushed first, as it was. On POSIX the two are the same.
void set_line_ends(std::FILE* stream, LineEnds ends);

// Flushes stream and tells whether everything written to it arrived.
SysError flush_stream(std::FILE* stream);

// Writes bytes to stream and flushes it: the first failure, that of the
// write itself where the stream wrote them around its buffer.
SysError write_stream(std::FILE* stream, std::string_view bytes);

}  // namespace kelvrep
