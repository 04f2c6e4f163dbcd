#pragma once

#include <string_view>

namespace kelvrep {

// The two byte strings of a run: S, never empty, and R, at most
// MAX_REPLACEMENT bytes. Either may hold any byte, NUL included.
struct Replacement {
  std::string_view find;
  std::string_view repl;
};

}  // namespace kelvrep
