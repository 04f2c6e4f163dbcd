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

}  // namespace kelvrep
#endif
