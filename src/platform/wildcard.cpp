#include "platform/wildcard.h"

namespace kelvrep {

namespace {

template <typename Char>
bool match(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name) {
  constexpr std::size_t none = std::basic_string_view<Char>::npos;
  std::size_t p = 0, n = 0;
  // Where the last '*' stood and how much of the name it has taken so far;
  // on a mismatch the star takes one unit more. One star of backtracking is
  // enough, so the match stays linear in practice.
  std::size_t star = none, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == Char('*')) {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == Char('?') || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != none) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Char('*')) ++p;
  return p == pattern.size();
}

}  // namespace

bool match_wildcard(std::string_view pattern, std::string_view name) { return match(pattern, name); }

bool match_wildcard(std::u16string_view pattern, std::u16string_view name) { return match(pattern, name); }

}  // namespace kelvrep
