#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvrep {

// What the scan knows of S, worked out once: which of its bytes are
// likely to be rare, so that a filter on them lets few positions through,
// and the tables of two searches whose cost does not grow with |S|: the
// Two-Way search for a whole occurrence and the border table that finds
// the longest start of S at the end of the input.
class Finder {
 public:
  explicit Finder(std::string_view find);

  const unsigned char* bytes() const { return s_; }
  std::size_t size() const { return m_; }
  // Offsets into S of two bytes likely to be rare, near <= far (equal
  // when S has one byte), and of the rarest.
  std::size_t near_offset() const { return near_; }
  std::size_t far_offset() const { return far_; }
  std::size_t rarest_offset() const { return rarest_; }

  // The first p in [from, last_start] at which S occurs in text, or npos,
  // by the Two-Way search. S must fit: last_start + |S| <= the text's
  // length.
  std::size_t find_from(const unsigned char* text, std::size_t from, std::size_t last_start) const;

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
                         bool vectors) const;
  // With a budget of its own, and vectors where rarest_is_common says so.
  std::size_t find_first(const unsigned char* text, std::size_t from, std::size_t last_start) const;

  // Whether the rarest byte of S is common in the first bytes of text[0, n),
  // one in 128 or more: memchr would stop too often there.
  bool rarest_is_common(const unsigned char* text, std::size_t n) const;

  static constexpr std::size_t COMPARE_SLACK = 4096;
  static constexpr std::size_t COMPARES_PER_BYTE = 4;
  static constexpr std::size_t STOP_COST = 8;  // a memchr that stops, counted in compares

  // The longest start of S (shorter than S) that text[from, n) ends with:
  // its length, 0 for none.
  std::size_t longest_start_at_end(const unsigned char* text, std::size_t from, std::size_t n) const;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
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
};

}  // namespace kelvrep
