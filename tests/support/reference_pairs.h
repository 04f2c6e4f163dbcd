#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/reference_replace.h"

namespace test {

struct RefPair {
  std::string find, repl;
};

// A table replaced the plain way: at each place every pair is tried, the
// longest that occurs there wins (the first of the table among equals),
// else one byte is copied. With word, only a string that stands alone
// there counts: no word byte before the place (before: the byte before
// the input, -1 for none) or just after the string.
inline std::string reference_pairs(std::string_view in, const std::vector<RefPair>& pairs,
                                   std::uint64_t* count = nullptr, RefMatching how = {}, int before = -1) {
  std::string out;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < in.size();) {
    const int prev = i > 0 ? static_cast<unsigned char>(in[i - 1]) : before;
    const RefPair* best = nullptr;
    for (const RefPair& p : pairs) {
      if (best != nullptr && p.find.size() <= best->find.size()) continue;
      if (!ref_occurs(in, i, p.find, how.ignore_case)) continue;
      if (how.word) {
        const std::size_t end = i + p.find.size();
        const int after = end < in.size() ? static_cast<unsigned char>(in[end]) : -1;
        if (ref_is_word(prev) || ref_is_word(after)) continue;
      }
      best = &p;
    }
    if (best == nullptr) {
      out += in[i++];
      continue;
    }
    out += how.keep_case ? ref_in_case(in.substr(i, best->find.size()), best->repl) : best->repl;
    i += best->find.size();
    ++n;
  }
  if (count != nullptr) *count = n;
  return out;
}

}  // namespace test
