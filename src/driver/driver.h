#pragma once

#include <cstdio>
#include <string_view>

#include "cmdline/arg_table.h"
#include "engine/run_state.h"

namespace kelvrep {

// Where the program reads and writes: report lines, messages, and the two
// descriptors that pipe mode filters between.
struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  int in_fd = 0;
  int out_fd = 1;
  // The program was started with standard output closed: nothing it
  // writes there can arrive.
  bool out_closed = false;
};

// The whole program: command line, directory of the file specification,
// one mode, summary. Returns the exit status.
int kelvrep_main(int argc, const char* const* argv, const Io& io);

// Runs the mode the command line chose, in the current directory, on the
// bare pattern. 0 for success.
int run_mode(const CommandLine& cl, RunState& state, const Io& io, std::string_view pattern);

}  // namespace kelvrep
