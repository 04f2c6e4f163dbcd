#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test {

// The plain left-to-right, non-overlapping replacement over a whole input:
// what every way of cutting the input into chunks must give.
inline std::string reference_replace(std::string_view in, std::string_view s, std::string_view r,
                                     std::uint64_t* count = nullptr) {
  std::string out;
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (std::size_t at; (at = in.find(s, i)) != std::string_view::npos; i = at + s.size()) {
    out.append(in, i, at - i);
    out += r;
    ++n;
  }
  out.append(in.substr(i));
  if (count != nullptr) *count = n;
  return out;
}

}  // namespace test
