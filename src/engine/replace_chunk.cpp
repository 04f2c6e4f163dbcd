#include "engine/replace_chunk.h"

#include <algorithm>
#include <cstring>

namespace kelvrep {

std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n,
                          std::string_view find, std::string_view repl,
                          std::size_t& consumed, std::size_t& out_len) {
  const auto* s = reinterpret_cast<const unsigned char*>(find.data());
  const std::size_t m = find.size();
  const unsigned char first = s[0];
  std::size_t i = 0, o = 0, count = 0;

  while (i < n && o <= OUTPUT_LIMIT) {
    // Copy the run up to the next first byte in one go. A byte at a time,
    // the limit test would stop the copy once o has passed OUTPUT_LIMIT, so
    // at most OUTPUT_LIMIT + 1 - o bytes go before it is made again.
    const std::size_t span = std::min(n - i, OUTPUT_LIMIT + 1 - o);
    const void* hit = std::memchr(input + i, first, span);
    const std::size_t run =
        hit != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - (input + i))
                       : span;
    std::memcpy(output + o, input + i, run);
    i += run;
    o += run;
    if (hit == nullptr) continue;

    // A candidate at i, with o <= OUTPUT_LIMIT still.
    const std::size_t avail = std::min(m, n - i);
    if (std::memcmp(input + i, s, avail) != 0) {
      output[o++] = input[i++];
    } else if (avail < m) {
      break;  // runs past the end of the chunk: leave it for the next one
    } else {
      if (!repl.empty()) std::memcpy(output + o, repl.data(), repl.size());
      o += repl.size();
      i += m;
      ++count;
    }
  }
  consumed = i;
  out_len = o;
  return count;
}

}  // namespace kelvrep
