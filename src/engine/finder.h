#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/replacement.h"

namespace kelvrep {

// No byte: before the start of the input, or after its end.
constexpr int NO_BYTE = -1;

// The bytes a word is made of: ASCII letters, digits and '_', and every
// byte from 0x80 up, so that a UTF-8 letter is never split from its word.
// Looked up by c + 1, so that NO_BYTE is no word byte either.
inline constexpr std::array<bool, 257> WORD_BYTES = [] {
  std::array<bool, 257> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c) + 1] =
        c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return t;
}();
constexpr bool is_word_byte(int c) { return WORD_BYTES[static_cast<std::size_t>(c) + 1]; }

// ASCII letters in lower case, every other byte as it is: no locale, so
// that a run's result never depends on where it runs.
constexpr unsigned char fold_case(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// A text byte as the search strings are kept: folded where case is
// ignored.
template <bool Fold>
constexpr unsigned char as_kept(unsigned char c) {
  if constexpr (Fold) {
    return fold_case(c);
  } else {
    return c;
  }
}

// Where a text lies in its input, for the word test: the byte before it
// (NO_BYTE at the start of the input), and its length, past which the
// input ends. Searches with word take only occurrences that stand alone.
struct TextEdges {
  int before = NO_BYTE;
  std::size_t end = 0;
};

// What the scan knows of S, worked out once: which of its bytes are
// likely to be rare, so that a filter on them lets few positions through,
// and the tables of two searches whose cost does not grow with |S|: the
// Two-Way search for a whole occurrence and the border table that finds
// the longest start of S at the end of the input. With ignore_case, S is
// kept with its letters in lower case and every compare folds the text's.
class Finder {
 public:
  explicit Finder(std::string_view find, Matching how = {});

  const Matching& matching() const { return how_; }
  // S, its letters in lower case with ignore_case: compare through
  // occurs_at, not memcmp, then.
  const unsigned char* bytes() const { return s_; }
  std::size_t size() const { return m_; }
  // Offsets into S of two bytes likely to be rare, near <= far (equal
  // when S has one byte), and of the rarest.
  std::size_t near_offset() const { return near_; }
  std::size_t far_offset() const { return far_; }
  std::size_t rarest_offset() const { return rarest_; }
  // 0x20 where that byte is a letter whose case is ignored, else 0: a text
  // byte x is that byte of S where (x | mask) equals it.
  unsigned char near_case() const { return case_of(near_); }
  unsigned char far_case() const { return case_of(far_); }

  // Whether S occurs at text.
  bool occurs_at(const unsigned char* text) const;

  using Around = TextEdges;
  // Whether the occurrence at p stands alone: no word byte just before it
  // or just after it.
  bool stands_alone(const unsigned char* text, std::size_t p, const Around& around) const {
    const int before = p > 0 ? text[p - 1] : around.before;
    const int after = p + m_ < around.end ? text[p + m_] : NO_BYTE;
    return !is_word_byte(before) && !is_word_byte(after);
  }

  // The first p in [from, last_start] at which S occurs in text, or npos,
  // by the Two-Way search. S must fit: last_start + |S| <= the text's
  // length. With word, the first that stands alone: the others are passed
  // over within the search, which goes on as it would after any
  // occurrence, so that its cost stays linear.
  std::size_t find_from(const unsigned char* text, std::size_t from, std::size_t last_start,
                        const Around& around = {}) const;

  // What the filters may spend on compares at the candidates they let
  // through, in proportion to the bytes they scanned: past that they are
  // given up for the Two-Way search, whose cost does not grow with |S|.
  struct Budget {
    explicit Budget(std::size_t start) : from(start) {}
    void charge(std::size_t cost, std::size_t at) {
      compared += cost;
      if (compared > COMPARE_SLACK + COMPARES_PER_BYTE * (at - from)) spent = true;
    }
    std::size_t from;
    std::size_t compared = 0;
    bool spent = false;
  };

  // The same, quicker where the rarest byte of S is rare in the text: a
  // filter on two rare bytes of S (sixteen places at a time with vectors,
  // else memchr to the rarest) and a compare, within budget, then the
  // Two-Way search. One budget may go on over several searches.
  std::size_t find_first(const unsigned char* text, std::size_t from, std::size_t last_start, Budget& budget,
                         bool vectors, const Around& around = {}) const;
  // With a budget of its own, and vectors where rarest_is_common says so.
  std::size_t find_first(const unsigned char* text, std::size_t from, std::size_t last_start,
                         const Around& around = {}) const;

  // Whether the rarest byte of S is common in the first bytes of text[0, n),
  // one in 128 or more: memchr would stop too often there.
  bool rarest_is_common(const unsigned char* text, std::size_t n) const;

  static constexpr std::size_t COMPARE_SLACK = 4096;
  static constexpr std::size_t COMPARES_PER_BYTE = 4;
  static constexpr std::size_t STOP_COST = 8;  // a memchr that stops, counted in compares

  // The longest start of S (shorter than S) that text[from, n) ends with:
  // its length, 0 for none. With whole, S itself counts too.
  std::size_t longest_start_at_end(const unsigned char* text, std::size_t from, std::size_t n,
                                   bool whole = false) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  unsigned char case_of(std::size_t i) const { return how_.ignore_case && s_[i] >= 'a' && s_[i] <= 'z' ? 0x20 : 0; }
  template <bool Fold>
  bool equal_at(const unsigned char* text) const;
  template <bool Fold, bool Word>
  std::size_t two_way(const unsigned char* text, std::size_t from, std::size_t last_start, const Around& around) const;
  template <bool Fold, bool Word>
  std::size_t filtered(const unsigned char* text, std::size_t from, std::size_t last_start, Budget& budget,
                       bool vectors, const Around& around) const;
  template <bool Fold>
  std::size_t start_at_end(const unsigned char* text, std::size_t from, std::size_t n, bool whole) const;

  Matching how_;
  std::vector<unsigned char> folded_;  // S in lower case, with ignore_case
  const unsigned char* s_;
  std::size_t m_;
  std::size_t near_ = 0, far_ = 0, rarest_ = 0;
  // Two-Way: S splits before position split_ + 1 at its critical point;
  // period_ is its period when periodic_, else a safe shift.
  std::ptrdiff_t split_ = -1;
  std::size_t period_ = 1;
  bool periodic_ = false;
  // border_[q]: the length of the longest proper border of S[0, q).
  std::vector<std::uint16_t> border_;
  // With ignore_case, 0x20 at each letter of S, else 0, eight bytes at a
  // time as they are compared.
  std::vector<unsigned char> case_bits_;
};

}  // namespace kelvrep
