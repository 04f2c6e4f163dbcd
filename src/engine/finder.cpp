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

}  // namespace

Finder::Finder(std::string_view find) : s_(reinterpret_cast<const unsigned char*>(find.data())), m_(find.size()) {
  // The rarest byte, and the rarest other byte value for the second filter.
  // Of bytes alike, one that S holds fewer times lets fewer places through.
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

std::size_t Finder::find_from(const unsigned char* text, std::size_t from, std::size_t last_start) const {
  const auto m = static_cast<std::ptrdiff_t>(m_);
  const std::ptrdiff_t ell = split_;
  const auto per = static_cast<std::ptrdiff_t>(period_);
  auto j = static_cast<std::ptrdiff_t>(from);
  const auto last = static_cast<std::ptrdiff_t>(last_start);
  if (last_start == npos || from > last_start) return npos;
  if (periodic_) {
    // What of S is known to match after a shift by the period.
    std::ptrdiff_t memory = -1;
    while (j <= last) {
      std::ptrdiff_t i = std::max(ell, memory) + 1;
      while (i < m && s_[i] == text[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && s_[i] == text[i + j]) --i;
        if (i <= memory) return static_cast<std::size_t>(j);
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
      while (i < m && s_[i] == text[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i >= 0 && s_[i] == text[i + j]) --i;
        if (i < 0) return static_cast<std::size_t>(j);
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
  std::size_t i = 0, hits = 0;
#if defined(KELVREP_VECTOR_SCAN)
  // Asked before every chunk: counted a vector at a time, each byte lane at
  // most 64 times, so it cannot overflow.
  constexpr std::size_t VECTOR = 16;
  static_assert(SAMPLE / VECTOR < 256, "a lane counts every vector");
  const __m128i c = _mm_set1_epi8(static_cast<char>(s_[rarest_]));
  __m128i lanes = _mm_setzero_si128();
  for (; i + VECTOR <= sampled; i += VECTOR) {
    lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), c));
  }
  hits = lane_sum(lanes);
#endif
  hits += static_cast<std::size_t>(std::count(text + i, text + sampled, s_[rarest_]));
  return hits * 128 > sampled;
}

std::size_t Finder::find_first(const unsigned char* text, std::size_t from, std::size_t last_start) const {
  if (last_start == npos || from > last_start) return npos;
  Budget budget(from);
  return find_first(text, from, last_start, budget, rarest_is_common(text + from, last_start - from + 1));
}

std::size_t Finder::find_first(const unsigned char* text, std::size_t from, std::size_t last_start, Budget& budget,
                               bool vectors) const {
  if (last_start == npos || from > last_start) return npos;
  std::size_t i = from;
#if defined(KELVREP_VECTOR_SCAN)
  constexpr std::size_t VECTOR = 16;
  const __m128i a = _mm_set1_epi8(static_cast<char>(s_[near_]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(s_[far_]));
  while (vectors && i + VECTOR - 1 <= last_start && !budget.spent) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + near_));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + far_));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
    while (mask != 0) {
      const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (std::memcmp(text + p, s_, m_) == 0) return p;
      budget.charge(m_, p);
    }
    i += VECTOR;
  }
#else
  (void)vectors;
#endif
  const std::size_t r = rarest_;
  const std::size_t other = near_ == r ? far_ : near_;
  while (i <= last_start && !budget.spent) {
    const void* hit = std::memchr(text + i + r, s_[r], last_start - i + 1);
    if (hit == nullptr) return npos;
    const std::size_t p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - text) - r;
    // Every stop costs about as much as a short compare; a second byte
    // tells most false ones cheaply.
    budget.charge(STOP_COST, p);
    if (text[p + other] == s_[other]) {
      if (std::memcmp(text + p, s_, m_) == 0) return p;
      budget.charge(m_, p);
    }
    if (p == last_start) return npos;
    i = p + 1;
  }
  return i <= last_start ? find_from(text, i, last_start) : npos;
}

std::size_t Finder::longest_start_at_end(const unsigned char* text, std::size_t from, std::size_t n) const {
  std::size_t q = 0;
  for (std::size_t i = from; i < n; ++i) {
    while (q > 0 && (q == m_ || text[i] != s_[q])) q = border_[q];
    if (text[i] == s_[q]) ++q;
  }
  return q == m_ ? border_[q] : q;
}

}  // namespace kelvrep
