#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kelvrep {

// What one run of the program works with: the two byte strings, where its
// report lines go, and the counters that the summary prints.
struct RunState {
  std::string_view find;  // S: never empty
  std::string_view repl;  // R: at most 1023 bytes
  bool quiet_mode = false;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Whether out and err reach a terminal: names shown there are escaped.
  bool out_terminal = false;
  bool err_terminal = false;

  std::uint64_t file_changes = 0;     // replacements in the current stream
  std::uint64_t total_changes = 0;    // over all completed passes
  std::uint64_t files_processed = 0;  // files whose pass completed
  std::uint32_t temp_counter = 0;     // next temporary-name candidate
};

}  // namespace kelvrep
