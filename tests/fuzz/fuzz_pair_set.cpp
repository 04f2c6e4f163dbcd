// libFuzzer target: a table of pairs over random inputs, read in pieces of
// random sizes and mapped whole, must equal the plain replacement of the
// table, with and without the matching options.
//   data: options (bit 0: whole words, 1: any case, 2: the occurrence's
//   case), a split seed, then pairs (a byte: the search string's length,
//   1 to 16, 0 ends the table; the string; a byte: the replacement's
//   length, below 20; the replacement), then the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pair_set.h"
#include "engine/process_stream.h"
#include "support/byte_fakes.h"
#include "support/reference_pairs.h"

namespace {

using namespace kelvrep;

// Reads of random sizes, as a pipe gives them, each short one idle.
struct PieceSource : ByteSource {
  std::string_view data;
  std::size_t pos = 0;
  std::uint32_t seed = 0;
  std::size_t read(unsigned char* buf, std::size_t n) override {
    seed = seed * 1103515245u + 12345u;
    const std::size_t k = std::min({n, data.size() - pos, std::size_t{1} + (seed >> 8) % 5000});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
  bool at_end() const override { return pos == data.size(); }
  bool failed() const override { return false; }
  bool idle() const override { return pos < data.size(); }
};

using test::MappedSource;
using test::StringSink;

void expect(ByteSource& in, const Replacement& r, const std::string& want, std::uint64_t count) {
  StringSink out;
  const PassResult pass = process_stream(in, &out, r);
  if (pass.error != PassError::none || pass.changes != count || out.data != want) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::uint32_t seed = data[1];
  std::size_t at = 2;
  std::vector<test::RefPair> table;
  while (at < size && data[at] != 0 && table.size() < 200) {
    const std::size_t m = 1 + (data[at] - 1) % 16, k_at = at + 1 + m;
    if (k_at >= size) return 0;
    const std::size_t k = data[k_at] % 20;
    if (k_at + 1 + k > size) return 0;
    table.push_back({std::string(reinterpret_cast<const char*>(data) + at + 1, m),
                     std::string(reinterpret_cast<const char*>(data) + k_at + 1, k)});
    at = k_at + 1 + k;
  }
  if (table.empty() || at >= size) return 0;
  // Repeat the rest so that block ends and the output limit come into play.
  std::string in(reinterpret_cast<const char*>(data) + at + 1, size - at - 1);
  while (!in.empty() && in.size() < 300000 && (seed & 1) != 0) in += in;

  const bool ignore_case = (options & 2) != 0;
  const Matching how{
      .word = (options & 1) != 0, .ignore_case = ignore_case, .keep_case = ignore_case && (options & 4) != 0};
  std::vector<ReplacePair> pairs;
  for (const test::RefPair& p : table) pairs.push_back({p.find, p.repl});
  const PairSet set(pairs, how);
  std::uint64_t count = 0;
  const std::string want = test::reference_pairs(in, table, &count, {how.word, how.ignore_case, how.keep_case});
  const Replacement r{.matching = how, .pairs = &set};
  PieceSource pieces;
  pieces.data = in;
  pieces.seed = seed;
  expect(pieces, r, want, count);
  MappedSource whole;
  whole.data = in;
  if (!in.empty()) expect(whole, r, want, count);
  return 0;
}
