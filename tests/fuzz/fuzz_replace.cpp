// libFuzzer target: the replacement over random inputs, strings and chunk
// splits must equal the plain whole-input replacement, with and without
// the matching options.
//   data: |S| - 1, |R|, a split seed (its bits 1 to 3: whole words, any
//   case, the occurrence's case), then S, R and the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/process_stream.h"
#include "engine/replace_chunk.h"
#include "files/stream_adapters.h"
#include "support/reference_replace.h"

namespace {

using namespace kelvrep;

// Chunks of arbitrary sizes, carrying over what a chunk leaves, the way a
// pass does.
std::string chunked(std::string_view in, std::string_view s, std::string_view r, std::uint32_t seed,
                    std::size_t& count) {
  static unsigned char outbuf[CHUNK_SIZE];
  std::string out;
  count = 0;
  std::size_t pos = 0;
  while (pos < in.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t n = std::min<std::size_t>(in.size() - pos, 1 + (seed >> 8) % CHUNK_SIZE);
    std::size_t consumed = 0, out_len = 0;
    count += replace_chunk(reinterpret_cast<const unsigned char*>(in.data()) + pos, outbuf, n, s, r, consumed, out_len);
    out.append(reinterpret_cast<const char*>(outbuf), out_len);
    if (consumed == 0) {
      if (pos + n == in.size()) {  // a candidate that can never complete
        out.append(in.substr(pos));
        break;
      }
      // Too short a chunk for the candidate: take it again with more.
      n = std::min(in.size() - pos, s.size() + n);
      count +=
          replace_chunk(reinterpret_cast<const unsigned char*>(in.data()) + pos, outbuf, n, s, r, consumed, out_len);
      out.append(reinterpret_cast<const char*>(outbuf), out_len);
      if (consumed == 0) {
        out.append(in.substr(pos));
        break;
      }
    }
    pos += consumed;
  }
  return out;
}

std::string through_pass(std::string_view in, std::string_view s, std::string_view r, Matching how,
                         std::size_t& count) {
  int in_fd = memfd_create("in", 0), out_fd = memfd_create("out", 0);
  if (write(in_fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) abort();
  lseek(in_fd, 0, SEEK_SET);
  InStream is(in_fd);
  OutStream os(out_fd);
  InSource source(is);
  OutSink sink(os);
  const PassResult pass = process_stream(source, &sink, {s, r, how});
  if (pass.error != PassError::none) abort();
  count = pass.changes;
  std::string out(static_cast<std::size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
  if (pread(out_fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) abort();
  close(in_fd);
  close(out_fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t m = 1 + data[0] % 64;
  const std::size_t k = data[1] % 80;
  const std::uint32_t seed = data[2] | (static_cast<std::uint32_t>(data[3]) << 8);
  data += 4;
  size -= 4;
  if (size < m + k) return 0;
  const std::string_view s(reinterpret_cast<const char*>(data), m);
  const std::string_view r(reinterpret_cast<const char*>(data) + m, k);
  // Repeat the rest so that chunk ends and the output limit come into play.
  std::string in(reinterpret_cast<const char*>(data) + m + k, size - m - k);
  while (!in.empty() && in.size() < 70000 && (seed & 1) != 0) in += in;

  const bool ignore_case = (seed & 4) != 0;
  const Matching how{.word = (seed & 2) != 0, .ignore_case = ignore_case, .keep_case = ignore_case && (seed & 8) != 0};
  std::uint64_t want_count = 0;
  std::size_t got_count = 0;
  const std::string want = test::reference_replace(in, s, r, &want_count, {how.word, how.ignore_case, how.keep_case});
  // A chunk alone knows nothing of the bytes around it, which whole words
  // need: the options go through the pass only.
  if (!how.word && !how.ignore_case && (chunked(in, s, r, seed, got_count) != want || got_count != want_count)) {
    abort();
  }
  if (through_pass(in, s, r, how, got_count) != want || got_count != want_count) abort();
  return 0;
}
