#pragma once

#include <cstdio>
#include <string_view>

#include "cmdline/arg_table.h"
#include "files/file_run.h"
#include "platform/byte_stream.h"
#include "platform/std_streams.h"

namespace kelvrep {

// Where the program reads and writes: report lines, messages, and the two
// handles that pipe mode filters between.
struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  NativeHandle in = standard_input();
  NativeHandle out_handle = standard_output();
  // The program was started with standard output closed: nothing it
  // writes there can arrive.
  bool out_closed = false;
};

// The whole program: command line, directory of the file specification,
// one mode, summary. Returns the exit status.
int kelvrep_main(int argc, const char* const* argv, const Io& io);

}  // namespace kelvrep
