#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/replacement.h"

namespace kelvrep {

// The most pairs a --pairs file may hold.
constexpr std::size_t MAX_PAIRS = 100'000;

// s with its ASCII upper-case letters in lower case, as --ignore-case
// matches it.
std::string ascii_folded(std::string_view s);

// Reads the lines of a --pairs file as they come: one pair a line, FIND, a
// tab, REPLACEMENT, the line split at its first tab (so REPLACEMENT may
// hold tabs); each side text, or a hexadecimal literal as on the command
// line, at most MAX_ARG_LENGTH bytes as written. Lines end with LF or CR
// LF; empty lines and lines that begin with # are skipped. The first line
// that is wrong ends the reading: a line without a tab, an empty FIND, a
// malformed literal, a side too long, a FIND of an earlier line again
// (with ignore_case, in any case of its ASCII letters), or one pair more
// than MAX_PAIRS. fault() then says so, as "pairs line N: why".
class PairsParser {
 public:
  explicit PairsParser(bool ignore_case) : ignore_case_(ignore_case) {}

  // Takes the next bytes of the file: false once a line is wrong.
  bool take(std::string_view bytes);
  // Takes the last line, which may have no line end: false if it is wrong.
  bool finish();

  const std::string& fault() const { return fault_; }
  std::vector<ReplacePair>& pairs() { return pairs_; }

 private:
  bool take_line(std::string_view line);
  bool refuse(std::string why);

  bool ignore_case_;
  std::string line_;  // the line so far, without its end
  std::size_t number_ = 0;
  std::vector<ReplacePair> pairs_;
  // Each FIND so far, folded with ignore_case: its line and its pair.
  struct Earlier {
    std::size_t line;
    std::size_t index;
  };
  std::unordered_map<std::string, Earlier> earlier_;
  std::string fault_;
};

}  // namespace kelvrep
