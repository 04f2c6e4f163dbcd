#pragma once

// The 16-byte vector scan: wherever the compiler targets SSE2, which GCC
// and Clang say by __SSE2__, and MSVC by building for x64 or /arch:SSE2.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KELVREP_VECTOR_SCAN 1
#include <emmintrin.h>

#include <cstddef>

namespace kelvrep {

// The sum of a vector's sixteen byte lanes, as counts.
inline std::size_t lane_sum(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// 0xFF in each lane that holds a word byte (an ASCII letter, digit or '_',
// or a byte from 0x80 up), with signed compares only: SSE2 has no others.
inline __m128i word_lanes(__m128i x) {
  const __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());
  // A range [lo, lo + len) moved to start at -128, then one compare.
  const auto in_range = [](__m128i v, char lo, char len) {
    return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - lo))),
                          _mm_set1_epi8(static_cast<char>(-128 + len)));
  };
  const __m128i letter = in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26);
  const __m128i digit = in_range(x, '0', 10);
  const __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
  return _mm_or_si128(_mm_or_si128(high, letter), _mm_or_si128(digit, under));
}

}  // namespace kelvrep
#endif
