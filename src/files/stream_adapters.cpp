#include "files/stream_adapters.h"

#include <algorithm>
#include <utility>

namespace kelvrep {

void OutSink::write(const unsigned char* buf, std::size_t n) {
  if (!std::exchange(has_same_, false) || !takes_same()) {
    out_.write(buf, n);
    return;
  }
  // Block by block; the first and the last may be parts of blocks, which
  // are never the input's.
  constexpr std::size_t NONE = ~std::size_t{0};
  const std::uint64_t at = out_.taken();
  const std::uint64_t first = at / SAME_BLOCK;
  std::size_t written = 0;  // buf[written, ...) is not given to out_ yet
  std::size_t run = NONE;   // where the stretch of unchanged blocks under way starts
  const auto flush = [&](std::size_t end) {
    if (run > written) out_.write(buf + written, run - written);
    out_.copy_same(in_, end - run);
    written = end;
  };
  for (std::size_t i = 0, from = 0; from < n; ++i) {
    const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(n, (first + i + 1) * SAME_BLOCK - at));
    if (same_[i]) {
      if (run == NONE) run = from;
    } else if (run != NONE) {
      if (run == 0 || from - run >= SHORTEST_COPY) flush(from);
      run = NONE;
    }
    from = to;
  }
  if (run != NONE) {
    flush(n);
  } else if (n > written) {
    out_.write(buf + written, n - written);
  }
}

}  // namespace kelvrep
