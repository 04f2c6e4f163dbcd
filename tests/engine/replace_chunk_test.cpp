#include "engine/replace_chunk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvrep {
namespace {

struct Result {
  std::string out;
  std::size_t count, consumed, out_len;
};

Result chunk(const std::string& in, const std::string& s, const std::string& r) {
  auto out = std::make_unique<unsigned char[]>(CHUNK_SIZE);
  Result res{};
  res.count = replace_chunk(reinterpret_cast<const unsigned char*>(in.data()), out.get(), in.size(), s, r, res.consumed,
                            res.out_len);
  res.out.assign(reinterpret_cast<const char*>(out.get()), res.out_len);
  return res;
}

TEST(ReplaceChunk, Cases) {
  const std::string x_limit(OUTPUT_LIMIT, 'x');
  struct Case {
    std::string in, s, r, out;
    std::size_t count, consumed;
  } cases[] = {
      {"", "ab", "X", "", 0, 0},
      {"hello world", "o", "0", "hell0 w0rld", 2, 11},
      {"aaaa", "aa", "B", "BB", 2, 4},
      {"aaa", "aa", "B", "B", 1, 2},
      {"xxa", "abc", "Z", "xx", 0, 2},
      {"ab", "abc", "Z", "", 0, 0},
      {"abx", "abc", "Z", "abx", 0, 3},
      {"ababa", "aba", "X", "Xb", 1, 4},
      {"abab", "ab", "abab", "abababab", 2, 4},
      {"aab", "ab", "X", "aX", 1, 3},
      {std::string("a\0b\0", 4), std::string(1, '\0'), "", "ab", 2, 4},
      // The scan stops once the output has passed the limit.
      {x_limit + "x" + "ab", "ab", "Q", x_limit + "x", 0, OUTPUT_LIMIT + 1},
      {x_limit + "ab" + "0123456789", "ab", std::string(MAX_REPLACEMENT, 'R'),
       x_limit + std::string(MAX_REPLACEMENT, 'R'), 1, OUTPUT_LIMIT + 2},
      // A failed candidate right at the limit still counts as one step.
      {x_limit + "ax" + "ab", "ab", "Q", x_limit + "a", 0, OUTPUT_LIMIT + 1},
  };
  for (const Case& c : cases) {
    Result r = chunk(c.in, c.s, c.r);
    EXPECT_EQ(r.out, c.out) << c.in.substr(0, 20);
    EXPECT_EQ(r.count, c.count) << c.in.substr(0, 20);
    EXPECT_EQ(r.consumed, c.consumed) << c.in.substr(0, 20);
    EXPECT_EQ(r.out_len, c.out.size());
  }
}

TEST(ReplaceChunk, FullChunkOfLongestReplacementsFits) {
  // Every byte a match with the longest replacement: the output stops just
  // past the limit and never overruns the buffer.
  std::string in(CHUNK_SIZE, 'a');
  Result r = chunk(in, "a", std::string(MAX_REPLACEMENT, 'R'));
  EXPECT_GT(r.out_len, OUTPUT_LIMIT);
  EXPECT_LE(r.out_len, CHUNK_SIZE);
  EXPECT_EQ(r.out_len, r.count * MAX_REPLACEMENT);
  EXPECT_EQ(r.consumed, r.count);
}

}  // namespace
}  // namespace kelvrep
