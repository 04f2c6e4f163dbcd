#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace test {

// The options the reference knows, as the engine's Matching has them.
struct RefMatching {
  bool word = false;
  bool ignore_case = false;
  bool keep_case = false;
};

// Letters as the options see them: ASCII only, whatever the locale.
inline bool ref_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool ref_is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline char ref_lower(char c) { return ref_is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ref_upper(char c) { return ref_is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool ref_is_word(int c) {
  return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || ref_is_lower(static_cast<char>(c)) ||
         ref_is_upper(static_cast<char>(c));
}

// Whether s occurs in in at i, letters of either case where case is ignored.
inline bool ref_occurs(std::string_view in, std::size_t i, std::string_view s, bool ignore_case) {
  if (i + s.size() > in.size()) return false;
  for (std::size_t j = 0; j < s.size(); ++j) {
    const char a = in[i + j], b = s[j];
    if (ignore_case ? ref_lower(a) != ref_lower(b) : a != b) return false;
  }
  return true;
}

// r as it replaces the occurrence occ with keep_case: all its letters upper
// case where occ has two letters or more and all are upper case; its first
// letter upper case where occ's first letter is and no other; else as is.
inline std::string ref_in_case(std::string_view occ, std::string_view r) {
  std::size_t letters = 0, upper = 0;
  bool first_upper = false;
  for (char c : occ) {
    if (!ref_is_upper(c) && !ref_is_lower(c)) continue;
    if (letters == 0) first_upper = ref_is_upper(c);
    ++letters;
    if (ref_is_upper(c)) ++upper;
  }
  std::string out(r);
  if (letters >= 2 && upper == letters) {
    for (char& c : out) c = ref_upper(c);
  } else if (first_upper && upper == 1) {
    for (char& c : out) {
      if (ref_is_upper(c) || ref_is_lower(c)) {
        c = ref_upper(c);
        break;
      }
    }
  }
  return out;
}

// The plain left-to-right, non-overlapping replacement over a whole input:
// what every way of cutting the input into chunks must give. With
// options, every place is tried in turn: an occurrence that does not stand
// alone as a word is passed over a byte at a time.
inline std::string reference_replace(std::string_view in, std::string_view s, std::string_view r,
                                     std::uint64_t* count = nullptr, RefMatching how = {}) {
  std::string out;
  std::uint64_t n = 0;
  std::size_t i = 0;
  if (!how.word && !how.ignore_case) {
    for (std::size_t at; (at = in.find(s, i)) != std::string_view::npos; i = at + s.size()) {
      out.append(in, i, at - i);
      out += r;
      ++n;
    }
    out.append(in.substr(i));
  } else {
    while (i < in.size()) {
      bool take = ref_occurs(in, i, s, how.ignore_case);
      if (take && how.word) {
        const int before = i > 0 ? static_cast<unsigned char>(in[i - 1]) : -1;
        const int after = i + s.size() < in.size() ? static_cast<unsigned char>(in[i + s.size()]) : -1;
        take = !ref_is_word(before) && !ref_is_word(after);
      }
      if (!take) {
        out += in[i++];
        continue;
      }
      out += how.keep_case ? ref_in_case(in.substr(i, s.size()), r) : std::string(r);
      i += s.size();
      ++n;
    }
  }
  if (count != nullptr) *count = n;
  return out;
}

}  // namespace test
