#pragma once

// The 16-byte vector scan: wherever the compiler targets SSE2, which GCC
// and Clang say by __SSE2__, and MSVC by building for x64 or /arch:SSE2.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define KELVREP_VECTOR_SCAN 1
#include <emmintrin.h>
#endif
