#include "platform/wildcard.h"

namespace kelvrep {

bool match_wildcard(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  // Where the last '*' stood and how much of the name it has taken so far;
  // on a mismatch the star takes one byte more. One star of backtracking is
  // enough, so the match stays linear in practice.
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kelvrep
