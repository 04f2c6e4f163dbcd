// replace_chunk against the byte-by-byte scan it must agree with, result
// for result: count, consumed, out_len and every output byte.
#include "engine/replace_chunk.h"

#include "engine/finder.h"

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

TEST(ReplaceChunkDifferential, StringsWhoseFiltersLetEverythingThrough) {
  // First and last byte common, occurrences rare or none: the compares
  // outgrow what the input pays for and the Two-Way search takes over.
  const std::string all_a(CHUNK_SIZE, 'a');
  for (std::size_t m : {2, 3, 16, 255, 1023}) {
    std::string s(m, 'a');
    s[m - 2] = 'b';  // a...aba
    expect_agree(all_a, s, "x", CHUNK_SIZE, "a...aba over all a");
    std::string sprinkled = all_a;
    for (std::size_t i = m; i < sprinkled.size(); i += m + 1) sprinkled[i] = 'b';
    expect_agree(sprinkled, s, "xy", CHUNK_SIZE, "a...aba over a with b every m + 1");
    // A real occurrence far in, and one cut off by the end of the chunk.
    std::string late = all_a;
    late.replace(late.size() / 2, m, s);
    late.replace(late.size() - m + 1, m - 1, s.substr(0, m - 1));
    expect_agree(late, s, "", CHUNK_SIZE, "a...aba late and at the end");
  }
  // Periodic strings, and one of two letters made to look like the input.
  expect_agree(all_a, std::string(1023, 'a'), "b", CHUNK_SIZE, "periodic, everywhere");
  std::string abab;
  while (abab.size() < CHUNK_SIZE) abab += "ab";
  std::string s;
  while (s.size() < 300) s += "ab";
  s += "b";
  expect_agree(abab, s, "X", CHUNK_SIZE, "(ab)^150 b over (ab)*");
  abab.replace(20000, s.size(), s);
  expect_agree(abab, s, "X", CHUNK_SIZE, "(ab)^150 b once in (ab)*");
}

TEST(Finder, TwoWayFindsWhatANaiveSearchFinds) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t alphabet = 1 + rng() % 3;
    auto text = [&](std::size_t len) {
      std::string t(len, 'a');
      for (char& c : t) c = static_cast<char>('a' + rng() % alphabet);
      return t;
    };
    const std::string s = text(1 + rng() % 12);
    const std::string t = text(rng() % 200);
    const Finder f(s);
    const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
    if (t.size() < s.size()) continue;
    const std::size_t from = t.empty() ? 0 : rng() % t.size();
    const std::size_t last = t.size() - s.size();
    std::size_t want = t.find(s, from);
    if (want != std::string::npos && want > last) want = std::string::npos;
    const std::size_t got = f.find_from(bytes, from, last);
    ASSERT_EQ(got == Finder::npos ? std::string::npos : got, want) << "S=" << s << " T=" << t << " from " << from;
    // The longest start of S that the text ends with.
    std::size_t q = std::min(s.size() - 1, t.size() - from);
    while (q > 0 && t.compare(t.size() - q, q, s, 0, q) != 0) --q;
    ASSERT_EQ(f.longest_start_at_end(bytes, from, t.size()), q) << "S=" << s << " T=" << t << " from " << from;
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
