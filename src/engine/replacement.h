#pragma once

#include <string>
#include <string_view>

namespace kelvrep {

// How S is matched: as a whole word only (the bytes around an occurrence
// are no word bytes), with ASCII letters of either case, and with R's
// letters following the case of each occurrence (with ignore_case only).
struct Matching {
  bool word = false;
  bool ignore_case = false;
  bool keep_case = false;
};

class PairSet;

// The two byte strings of a run: S, never empty, and R, at most
// MAX_REPLACEMENT bytes. Either may hold any byte, NUL included. With
// pairs, a table searched for at once in their place (find and repl are
// then empty), built once for the run and shared by its passes.
struct Replacement {
  std::string_view find;
  std::string_view repl;
  Matching matching{};
  const PairSet* pairs = nullptr;
};

// One line of a table of replacements (--pairs, --swap, --styles): a
// search string, never empty, and its replacement, decoded. Every pair of
// a table is searched for at once.
struct ReplacePair {
  std::string find;
  std::string repl;
};

}  // namespace kelvrep
