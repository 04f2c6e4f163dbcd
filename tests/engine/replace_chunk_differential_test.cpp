// replace_chunk against the byte-by-byte scan it must agree with, result
// for result: count, consumed, out_len and every output byte.
#include "engine/replace_chunk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kelvrep {
namespace {

struct Scanned {
  std::string out;
  std::size_t count = 0, consumed = 0;
};

// The scan one step at a time: the limit test before each step, the first
// byte test, then the candidate compared byte by byte.
Scanned byte_by_byte(const std::string& in, const std::string& s, const std::string& r) {
  Scanned res;
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    if (res.out.size() > OUTPUT_LIMIT) break;
    if (in[i] != s[0]) {
      res.out += in[i++];
      continue;
    }
    std::size_t j = 0;
    for (; j < s.size(); ++j) {
      if (i + j >= n) {
        res.consumed = i;
        return res;
      }
      if (s[j] != in[i + j]) break;
    }
    if (j == s.size()) {
      res.out += r;
      i += s.size();
      ++res.count;
    } else {
      res.out += in[i++];
    }
  }
  res.consumed = i;
  return res;
}

void expect_agree(const std::string& in, const std::string& s, const std::string& r, std::size_t room,
                  const char* what) {
  const Scanned want = byte_by_byte(in, s, r);
  // Exactly sized buffers, so that a sanitizer sees any access outside them.
  std::vector<unsigned char> input(in.begin(), in.end());
  std::vector<unsigned char> output(room);
  std::size_t consumed = 99, out_len = 99;
  const std::size_t count = replace_chunk(input.data(), output.data(), input.size(), s, r, consumed, out_len, room);
  ASSERT_EQ(count, want.count) << what;
  ASSERT_EQ(consumed, want.consumed) << what;
  ASSERT_EQ(out_len, want.out.size()) << what;
  const std::string got(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(out_len));
  const auto diff = std::mismatch(want.out.begin(), want.out.end(), got.begin());
  ASSERT_TRUE(diff.first == want.out.end())
      << what << ": first difference at output byte " << (diff.first - want.out.begin()) << " of " << out_len
      << ", |S|=" << s.size() << " |R|=" << r.size() << " n=" << in.size();
}

TEST(ReplaceChunkDifferential, RandomInputs) {
  std::mt19937 rng(4242);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t alphabet = pick(1, 4);
    auto text = [&](std::size_t len) {
      std::string t(len, 'a');
      for (char& c : t) c = static_cast<char>(alphabet == 4 ? pick(0, 255) : 'a' + pick(0, alphabet - 1));
      return t;
    };
    const std::size_t n = round % 10 == 0 ? CHUNK_SIZE - pick(0, 40) : pick(0, round % 3 == 0 ? 2000 : 200);
    const std::string in = text(n);
    std::string s = text(pick(1, round % 7 == 0 ? 40 : 4));
    // Often a string that occurs, so that matches are dense.
    if (round % 2 == 0 && n > 8) s = in.substr(pick(0, n - 2), pick(1, 5));
    if (s.empty()) s = "a";
    const std::size_t klen = round % 5 == 0 ? pick(0, MAX_REPLACEMENT) : pick(0, 3);
    const std::string r = text(klen);
    expect_agree(in, s, r, CHUNK_SIZE, "random");
  }
}

TEST(ReplaceChunkDifferential, WorstCasesAndLimitStops) {
  const std::string all_a(CHUNK_SIZE, 'a');
  expect_agree(all_a, "aaab", "x", CHUNK_SIZE, "all a, aaab");
  expect_agree(all_a, "a", "b", CHUNK_SIZE, "all a, one byte for one");
  expect_agree(all_a, "a", "", CHUNK_SIZE, "all a, deleted");
  expect_agree(all_a, "a", std::string(MAX_REPLACEMENT, 'R'), CHUNK_SIZE, "all a, longest R");
  expect_agree(all_a, "aa", std::string(100, 'R'), CHUNK_SIZE, "limit stop inside a run of matches");
  expect_agree(all_a, std::string(1023, 'a'), "b", CHUNK_SIZE, "longest S");
  std::string ab;
  while (ab.size() < CHUNK_SIZE) ab += "ab";
  for (std::size_t k : {0, 1, 2, 3, 17, 100, 1168}) {
    expect_agree(ab, "a", std::string(k, 'R'), CHUNK_SIZE, "alternating");
    expect_agree(ab, "ba", std::string(k, 'R'), CHUNK_SIZE, "alternating pairs");
  }
  // Stops where the limit falls in the middle of a candidate or a block.
  for (std::size_t pad = OUTPUT_LIMIT - 40; pad <= OUTPUT_LIMIT + 2; ++pad) {
    std::string in(pad, 'x');
    in += "abcabcab" + std::string(100, 'y');
    expect_agree(in, "abc", "Q", CHUNK_SIZE, "limit near a candidate");
    expect_agree(in, "abc", "QQQQQQ", CHUNK_SIZE, "limit near a candidate, growing");
  }
}

TEST(ReplaceChunkDifferential, SmallOutputRoom) {
  // The pass gives the scan a partly filled buffer: only input whose
  // result fits, and no byte stored past the room.
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::string in(std::uniform_int_distribution<std::size_t>(0, 300)(rng), 'a');
    for (char& c : in) c = static_cast<char>('a' + rng() % 3);
    const std::string s = round % 2 == 0 ? "ab" : "a";
    const std::string r = round % 3 == 0 ? "" : "x";
    expect_agree(in, s, r, std::max<std::size_t>(in.size(), 1), "room = input size");
  }
}

}  // namespace
}  // namespace kelvrep
