#include "engine/finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/vector_scan.h"

namespace kelvrep {

namespace {

// How common a byte is in what people keep in files, from 0 (rare) up: a
// fixed guess, good enough to keep the filter off the commonest bytes.
int commonness(unsigned char c) {
  if (c == ' ' || c == 0 || c == 0xFF || c == 'e') return 9;
  if (std::strchr("taoinsrhl", c) != nullptr && c != 0) return 8;
  if (c >= 'a' && c <= 'z') return 6;
  if (c == '\n' || c == '\r' || c == '\t' || (c >= '0' && c <= '9')) return 5;
  if (std::strchr(".,;:/_-=()\"'", c) != nullptr && c != 0) return 4;
  if (c >= 'A' && c <= 'Z') return 3;
  if (c >= 0x21 && c < 0x7F) return 2;
  return 1;  // other control bytes and bytes above 127
}

// The maximal suffix of s under the byte order (or its reverse): where it
// starts, less one, and its period.
std::ptrdiff_t maximal_suffix(const unsigned char* s, std::size_t m, bool reverse, std::size_t& period) {
  std::ptrdiff_t ms = -1;
  std::size_t j = 0, k = 1;
  period = 1;
  while (j + k < m) {
    const unsigned char a = s[j + k];
    const unsigned char b = s[static_cast<std::size_t>(ms + static_cast<std::ptrdiff_t>(k))];
    if (reverse ? a > b : a < b) {
      j += k;
      k = 1;
      period = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(j) - ms);
    } else if (a == b) {
      if (k != period) {
        ++k;
      } else {
        j += period;
        k = 1;
      }
    } else {
      ms = static_cast<std::ptrdiff_t>(j);
      j = j + 1;
      k = period = 1;
    }
  }
  return ms;
}

// The first byte of p[0, n) that is lower, or lower in upper case (a
// letter): memchr for both cases at once.
const unsigned char* find_either_case(const unsigned char* p, unsigned char lower, std::size_t n) {
  std::size_t i = 0;
#if defined(KELVREP_VECTOR_SCAN)
  constexpr std::size_t VECTOR = 16;
  const __m128i c = _mm_set1_epi8(static_cast<char>(lower));
  const __m128i bit = _mm_set1_epi8(0x20);
  for (; i + VECTOR <= n; i += VECTOR) {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), bit);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)));
    if (mask != 0) return p + i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < n; ++i) {
    if ((p[i] | 0x20) == lower) return p + i;
  }
  return nullptr;
}

}  // namespace

Finder::Finder(std::string_view find, Matching how)
    : how_(how), s_(reinterpret_cast<const unsigned char*>(find.data())), m_(find.size()) {
  if (how_.ignore_case) {
    folded_.resize(m_);
    case_bits_.resize(m_);
    for (std::size_t i = 0; i < m_; ++i) {
      folded_[i] = fold_case(s_[i]);
      case_bits_[i] = folded_[i] >= 'a' && folded_[i] <= 'z' ? 0x20 : 0;
    }
    s_ = folded_.data();
  }
  // The rarest byte, and the rarest other byte value for the second filter.
  // Of bytes alike, one that S holds fewer times lets fewer places through.
  // A letter whose case is ignored is as common as its lower case.
  std::size_t in_s[256] = {};
  for (std::size_t i = 0; i < m_; ++i) ++in_s[s_[i]];
  const auto rarity = [&](std::size_t i) { return static_cast<std::size_t>(commonness(s_[i])) * 4096 + in_s[s_[i]]; };
  for (std::size_t i = 1; i < m_; ++i) {
    if (rarity(i) < rarity(rarest_)) rarest_ = i;
  }
  std::size_t second = rarest_ == m_ - 1 ? 0 : m_ - 1;
  for (std::size_t i = 0; i < m_; ++i) {
    if (i == rarest_ || s_[i] == s_[rarest_]) continue;
    if (s_[second] == s_[rarest_] || rarity(i) < rarity(second)) second = i;
  }
  near_ = std::min(rarest_, second);
  far_ = std::max(rarest_, second);

  // Two-Way: the critical factorization from the two maximal suffixes.
  std::size_t p1 = 1, p2 = 1;
  const std::ptrdiff_t ms1 = maximal_suffix(s_, m_, false, p1);
  const std::ptrdiff_t ms2 = maximal_suffix(s_, m_, true, p2);
  split_ = ms1 > ms2 ? ms1 : ms2;
  period_ = ms1 > ms2 ? p1 : p2;
  const std::size_t left = static_cast<std::size_t>(split_ + 1);
  periodic_ = period_ + left <= m_ && std::memcmp(s_, s_ + period_, left) == 0;
  if (!periodic_) period_ = std::max(left, m_ - left) + 1;

  // Borders, for the start of S at the end of the input.
  border_.assign(m_ + 1, 0);
  for (std::size_t q = 1, b = 0; q < m_; ++q) {
    while (b > 0 && s_[q] != s_[b]) b = border_[b];
    if (s_[q] == s_[b]) ++b;
    border_[q + 1] = static_cast<std::uint16_t>(b);
  }
}

template <bool Fold>
bool Finder::equal_at(const unsigned char* text) const {
  if constexpr (!Fold) {
    return std::memcmp(text, s_, m_) == 0;
  } else {
    // Eight bytes at a time: the case bit set in the text's letters, and
    // in nothing else, gives S's bytes exactly where S occurs.
    std::size_t i = 0;
    for (; i + 8 <= m_; i += 8) {
      std::uint64_t t, c, s;
      std::memcpy(&t, text + i, 8);
      std::memcpy(&c, case_bits_.data() + i, 8);
      std::memcpy(&s, s_ + i, 8);
      if ((t | c) != s) return false;
    }
    for (; i < m_; ++i) {
      if ((text[i] | case_bits_[i]) != s_[i]) return false;
    }
    return true;
  }
}

bool Finder::occurs_at(const unsigned char* text) const {
  return how_.ignore_case ? equal_at<true>(text) : equal_at<false>(text);
}

std::size_t Finder::find_from(const unsigned char* text, std::size_t from, std::size_t last_start,
                              const Around& around) const {
  if (how_.ignore_case) {
    return how_.word ? two_way<true, true>(text, from, last_start, around)
                     : two_way<true, false>(text, from, last_start, around);
  }
  return how_.word ? two_way<false, true>(text, from, last_start, around)
                   : two_way<false, false>(text, from, last_start, around);
}

template <bool Fold, bool Word>
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the search as published, kept whole
std::size_t Finder::two_way(const unsigned char* text, std::size_t from, std::size_t last_start,
                            const Around& around) const {
  const auto m = static_cast<std::ptrdiff_t>(m_);
  const std::ptrdiff_t ell = split_;
  const auto per = static_cast<std::ptrdiff_t>(period_);
  auto j = static_cast<std::ptrdiff_t>(from);
  const auto last = static_cast<std::ptrdiff_t>(last_start);
  if (last_start == npos || from > last_start) return npos;
  // An occurrence that does not stand alone is passed over as the search
  // passes over any occurrence when it looks for the next: by the period,
  // keeping what it knows to match.
  if (periodic_) {
    // What of S is known to match after a shift by the period.
    std::ptrdiff_t memory = -1;
    while (j <= last) {
      std::ptrdiff_t i = std::max(ell, memory) + 1;
      while (i < m && s_[i] == as_kept<Fold>(text[i + j])) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && s_[i] == as_kept<Fold>(text[i + j])) --i;
        if (i <= memory && (!Word || stands_alone(text, static_cast<std::size_t>(j), around))) {
          return static_cast<std::size_t>(j);
        }
        j += per;
        memory = m - per - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
  } else {
    while (j <= last) {
      std::ptrdiff_t i = ell + 1;
      while (i < m && s_[i] == as_kept<Fold>(text[i + j])) ++i;
      if (i >= m) {
        i = ell;
        while (i >= 0 && s_[i] == as_kept<Fold>(text[i + j])) --i;
        if (i < 0 && (!Word || stands_alone(text, static_cast<std::size_t>(j), around))) {
          return static_cast<std::size_t>(j);
        }
        j += per;
      } else {
        j += i - ell;
      }
    }
  }
  return npos;
}

bool Finder::rarest_is_common(const unsigned char* text, std::size_t n) const {
  constexpr std::size_t SAMPLE = 1024;
  const std::size_t sampled = std::min(SAMPLE, n);
  const unsigned char c = s_[rarest_], bit = case_of(rarest_);
  std::size_t i = 0, hits = 0;
#if defined(KELVREP_VECTOR_SCAN)
  // Asked before every chunk: counted a vector at a time, each byte lane at
  // most 64 times, so it cannot overflow.
  constexpr std::size_t VECTOR = 16;
  static_assert(SAMPLE / VECTOR < 256, "a lane counts every vector");
  const __m128i cv = _mm_set1_epi8(static_cast<char>(c));
  const __m128i bits = _mm_set1_epi8(static_cast<char>(bit));
  __m128i lanes = _mm_setzero_si128();
  for (; i + VECTOR <= sampled; i += VECTOR) {
    const __m128i x = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), bits);
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, cv));
  }
  hits = lane_sum(lanes);
#endif
  for (; i < sampled; ++i) hits += (text[i] | bit) == c ? 1 : 0;
  return hits * 128 > sampled;
}

std::size_t Finder::find_first(const unsigned char* text, std::size_t from, std::size_t last_start,
                               const Around& around) const {
  if (last_start == npos || from > last_start) return npos;
  Budget budget(from);
  return find_first(text, from, last_start, budget, rarest_is_common(text + from, last_start - from + 1), around);
}

std::size_t Finder::find_first(const unsigned char* text, std::size_t from, std::size_t last_start, Budget& budget,
                               bool vectors, const Around& around) const {
  if (how_.ignore_case) {
    return how_.word ? filtered<true, true>(text, from, last_start, budget, vectors, around)
                     : filtered<true, false>(text, from, last_start, budget, vectors, around);
  }
  return how_.word ? filtered<false, true>(text, from, last_start, budget, vectors, around)
                   : filtered<false, false>(text, from, last_start, budget, vectors, around);
}

template <bool Fold, bool Word>
std::size_t Finder::filtered(const unsigned char* text, std::size_t from, std::size_t last_start, Budget& budget,
                             bool vectors, const Around& around) const {
  if (last_start == npos || from > last_start) return npos;
  // A candidate that is S but does not stand alone costs a compare too.
  const auto taken = [&](std::size_t p) {
    if (equal_at<Fold>(text + p) && (!Word || stands_alone(text, p, around))) return true;
    budget.charge(m_, p);
    return false;
  };
  std::size_t i = from;
#if defined(KELVREP_VECTOR_SCAN)
  constexpr std::size_t VECTOR = 16;
  const __m128i a = _mm_set1_epi8(static_cast<char>(s_[near_]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(s_[far_]));
  [[maybe_unused]] const __m128i a_bit = _mm_set1_epi8(static_cast<char>(near_case()));
  [[maybe_unused]] const __m128i b_bit = _mm_set1_epi8(static_cast<char>(far_case()));
  // With word, a place with a word byte before or after it is no candidate:
  // tested sixteen at a time, the byte after the last place within the text.
  unsigned char head[VECTOR];
  if (Word && i == 0 && vectors && last_start >= VECTOR) {
    head[0] = is_word_byte(around.before) ? 'a' : ' ';
    std::memcpy(head + 1, text, VECTOR - 1);
  }
  while (vectors && i + VECTOR - 1 + (Word ? 1 : 0) <= last_start && !budget.spent) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + near_));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + far_));
    if constexpr (Fold) {
      x = _mm_or_si128(x, a_bit);
      y = _mm_or_si128(y, b_bit);
    }
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b));
    if constexpr (Word) {
      const unsigned char* before = i > 0 ? text + i - 1 : head;
      hit = _mm_andnot_si128(_mm_or_si128(word_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before))),
                                          word_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + m_)))),
                             hit);
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    while (mask != 0) {
      const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (taken(p)) return p;
    }
    i += VECTOR;
  }
#else
  (void)vectors;
#endif
  const std::size_t r = rarest_;
  const std::size_t other = near_ == r ? far_ : near_;
  const bool either_case = Fold && case_of(r) != 0;
  while (i <= last_start && !budget.spent) {
    const void* hit = either_case ? find_either_case(text + i + r, s_[r], last_start - i + 1)
                                  : std::memchr(text + i + r, s_[r], last_start - i + 1);
    if (hit == nullptr) return npos;
    const std::size_t p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - text) - r;
    // Every stop costs about as much as a short compare; a second byte
    // tells most false ones cheaply.
    budget.charge(STOP_COST, p);
    if (as_kept<Fold>(text[p + other]) == s_[other] && taken(p)) return p;
    if (p == last_start) return npos;
    i = p + 1;
  }
  return i <= last_start ? two_way<Fold, Word>(text, i, last_start, around) : npos;
}

std::size_t Finder::longest_start_at_end(const unsigned char* text, std::size_t from, std::size_t n, bool whole) const {
  return how_.ignore_case ? start_at_end<true>(text, from, n, whole) : start_at_end<false>(text, from, n, whole);
}

template <bool Fold>
std::size_t Finder::start_at_end(const unsigned char* text, std::size_t from, std::size_t n, bool whole) const {
  std::size_t q = 0;
  for (std::size_t i = from; i < n; ++i) {
    const unsigned char c = as_kept<Fold>(text[i]);
    while (q > 0 && (q == m_ || c != s_[q])) q = border_[q];
    if (c == s_[q]) ++q;
  }
  return q == m_ && !whole ? border_[q] : q;
}

}  // namespace kelvrep
