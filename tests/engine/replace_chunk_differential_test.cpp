// replace_chunk against the byte-by-byte scan it must agree with, result
// for result: count, consumed, out_len and every output byte.
#include "engine/replace_chunk.h"

#include "engine/finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/reference_replace.h"

namespace kelvrep {
namespace {

struct Scanned {
  std::string out;
  std::size_t count = 0, consumed = 0;
};

// The scan one step at a time: the limit test before each step, the first
// byte test, then the candidate compared byte by byte. With options, the
// candidate is compared as the options say, and with word one that ends
// with the chunk waits for the byte after it unless the input ends there.
Scanned byte_by_byte(const std::string& in, const std::string& s, const std::string& r, Matching how = {},
                     ChunkPlace place = {}) {
  Scanned res;
  std::size_t i = 0;
  const std::size_t n = in.size();
  const auto same = [&](char a, char b) { return how.ignore_case ? test::ref_lower(a) == test::ref_lower(b) : a == b; };
  while (i < n) {
    if (res.out.size() > OUTPUT_LIMIT) break;
    if (!same(in[i], s[0])) {
      res.out += in[i++];
      continue;
    }
    std::size_t j = 0;
    for (; j < s.size(); ++j) {
      if (i + j >= n) {
        if (how.word && place.input_ends) break;  // can never complete
        res.consumed = i;
        return res;
      }
      if (!same(s[j], in[i + j])) break;
    }
    bool take = j == s.size();
    if (take && how.word) {
      if (i + j == n && !place.input_ends) {
        res.consumed = i;
        return res;
      }
      const int before = i > 0 ? static_cast<unsigned char>(in[i - 1]) : place.before;
      const int after = i + j < n ? static_cast<unsigned char>(in[i + j]) : NO_BYTE;
      take = !test::ref_is_word(before) && !test::ref_is_word(after);
    }
    if (take) {
      res.out += how.keep_case ? test::ref_in_case(std::string_view(in).substr(i, s.size()), r) : r;
      i += s.size();
      ++res.count;
    } else {
      res.out += in[i++];
    }
  }
  res.consumed = i;
  return res;
}

void expect_agree(const std::string& in, const std::string& s, const std::string& r, std::size_t room, const char* what,
                  Matching how = {}, ChunkPlace place = {}) {
  const Scanned want = byte_by_byte(in, s, r, how, place);
  // Exactly sized buffers, so that a sanitizer sees any access outside them.
  std::vector<unsigned char> input(in.begin(), in.end());
  std::vector<unsigned char> output(room);
  std::size_t consumed = 99, out_len = 99;
  const std::size_t count =
      replace_chunk(input.data(), output.data(), input.size(), s, r, consumed, out_len, room, place, how);
  const std::string options = std::string(how.word ? " word" : "") + (how.ignore_case ? " ignore-case" : "") +
                              (how.keep_case ? " keep-case" : "") + (place.input_ends ? " at the end" : "") +
                              " before " + std::to_string(place.before);
  ASSERT_EQ(count, want.count) << what << options;
  ASSERT_EQ(consumed, want.consumed) << what << options;
  ASSERT_EQ(out_len, want.out.size()) << what << options;
  const std::string got(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(out_len));
  const auto diff = std::mismatch(want.out.begin(), want.out.end(), got.begin());
  ASSERT_TRUE(diff.first == want.out.end())
      << what << options << ": first difference at output byte " << (diff.first - want.out.begin()) << " of " << out_len
      << ", |S|=" << s.size() << " |R|=" << r.size() << " n=" << in.size();
}

// Every way the options combine (keep_case only with ignore_case).
const Matching OPTION_SETS[] = {
    {true, false, false}, {false, true, false}, {true, true, false}, {false, true, true}, {true, true, true},
};

// Bytes that make matches and rejected word boundaries common: letters of
// both cases, '_', a blank, a punctuation byte and one above 0x7F.
constexpr char MIXED[] = {'a', 'A', 'b', 'B', '_', ' ', '.', '\xC3'};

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
  for (std::size_t k : {0U, 1U, 2U, 3U, 17U, 100U, 1168U}) {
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
  for (std::size_t m : {2U, 3U, 16U, 255U, 1023U}) {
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

TEST(ReplaceChunkDifferential, OptionsOnRandomInputs) {
  std::mt19937 rng(777);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  for (int round = 0; round < 6000; ++round) {
    const Matching how = OPTION_SETS[static_cast<std::size_t>(round) % std::size(OPTION_SETS)];
    const std::size_t alphabet = pick(2, std::size(MIXED));
    auto text = [&](std::size_t len) {
      std::string t(len, 'a');
      for (char& c : t) c = round % 11 == 0 ? static_cast<char>(pick(0, 255)) : MIXED[pick(0, alphabet - 1)];
      return t;
    };
    const std::size_t n = round % 10 == 0 ? CHUNK_SIZE - pick(0, 40) : pick(0, round % 3 == 0 ? 2000 : 200);
    const std::string in = text(n);
    std::string s = text(pick(1, round % 7 == 0 ? 40 : 4));
    // Often a string that occurs, in another case, so that matches are dense.
    if (round % 2 == 0 && n > 8) {
      s = in.substr(pick(0, n - 2), pick(1, 5));
      for (char& c : s) c = pick(0, 1) != 0 ? test::ref_upper(c) : test::ref_lower(c);
    }
    if (s.empty()) s = "a";
    const std::size_t klen = round % 5 == 0 ? pick(0, MAX_REPLACEMENT) : pick(0, 4);
    std::string r = text(klen);
    if (round % 4 == 1) r = "_x" + r;  // a first letter that is not the first byte
    if (r.size() > MAX_REPLACEMENT) r.resize(MAX_REPLACEMENT);
    const int before_choices[] = {NO_BYTE, ' ', 'a', 0xC3};
    const ChunkPlace place{.before = before_choices[pick(0, 3)], .input_ends = pick(0, 2) == 0};
    expect_agree(in, s, r, CHUNK_SIZE, "random", how, place);
  }
}

TEST(ReplaceChunkDifferential, OptionsWorstCasesAndLimitStops) {
  const std::string all_a(CHUNK_SIZE, 'a');
  std::string mixed_a = all_a;
  for (std::size_t i = 0; i < mixed_a.size(); i += 3) mixed_a[i] = 'A';
  const std::string punct(CHUNK_SIZE, '.');
  for (const Matching& how : OPTION_SETS) {
    for (const ChunkPlace place :
         {ChunkPlace{}, ChunkPlace{.before = 'a'}, ChunkPlace{.before = ' ', .input_ends = true}}) {
      if (!how.word && place.before != NO_BYTE) continue;  // where the chunk lies counts for words only
      // Every place an occurrence, each passed over for its boundaries.
      expect_agree(all_a, std::string(1023, 'a'), "b", CHUNK_SIZE, "1023 a over a", how, place);
      expect_agree(mixed_a, std::string(1023, 'a'), "b", CHUNK_SIZE, "1023 a over aAa", how, place);
      expect_agree(all_a, "a", "b", CHUNK_SIZE, "a over a", how, place);
      expect_agree(all_a, "a", std::string(MAX_REPLACEMENT, 'R'), CHUNK_SIZE, "a over a, longest R", how, place);
      for (std::size_t m : {2U, 16U, 1023U}) {
        std::string s(m - 1, 'a');
        s += 'b';
        expect_agree(all_a, s, "x", CHUNK_SIZE, "a...ab over a", how, place);
        expect_agree(mixed_a, s, "x", CHUNK_SIZE, "a...ab over aAa", how, place);
      }
      // No letters at all: nothing to fold.
      expect_agree(punct, "..", "x", CHUNK_SIZE, ".. over .", how, place);
      expect_agree(punct, std::string(300, '.') + "\x80", "x", CHUNK_SIZE, "...x80 over .", how, place);
      std::string words;
      while (words.size() < CHUNK_SIZE) words += "Ab ab AB aB_ab ";
      words.resize(CHUNK_SIZE);
      for (std::size_t k : {0U, 1U, 2U, 3U, 17U, 100U}) {
        expect_agree(words, "ab", std::string(k, 'r'), CHUNK_SIZE, "words", how, place);
        expect_agree(words, "ab ab", "x_Y z", CHUNK_SIZE, "two words", how, place);
      }
    }
    // A long S at the very end of the chunk, the block filter's last reach,
    // and a little before it: the byte after it is past the chunk.
    for (std::size_t m : {65U, 100U, 300U}) {
      // Its rarest byte common in the input, so that the blocks run.
      std::string s(m, 'Z');
      s[m / 2] = 'q';
      // Every length modulo a block, so that one block ends at its last reach.
      for (std::size_t n = 2000; n < 2000 + 64; ++n) {
        for (std::size_t back : {0U, 1U, 2U, 70U}) {
          std::string in(n, 'Z');
          in.replace(in.size() - m - back - 1, m + 1, " " + s);
          if (back > 0) in[in.size() - back] = '.';
          for (const bool ends : {false, true}) {
            expect_agree(in, s, "x", CHUNK_SIZE, "long S at the end", how, {' ', ends});
          }
        }
      }
    }
    // Stops where the limit falls in the middle of a candidate or a block.
    for (std::size_t pad = OUTPUT_LIMIT - 40; pad <= OUTPUT_LIMIT + 2; ++pad) {
      std::string in(pad, 'x');
      in += " abc aBcab abc" + std::string(100, ' ');
      expect_agree(in, "abc", "Q", CHUNK_SIZE, "limit near a candidate", how);
      expect_agree(in, "ABC", "QQQQQQ", CHUNK_SIZE, "limit near a candidate, growing", how);
    }
  }
}

TEST(Finder, FoldedAndWordSearchesFindWhatANaiveSearchFinds) {
  std::mt19937 rng(4243);
  for (int round = 0; round < 6000; ++round) {
    const Matching how = OPTION_SETS[static_cast<std::size_t>(round) % std::size(OPTION_SETS)];
    const std::size_t alphabet = 2 + rng() % (std::size(MIXED) - 1);
    auto text = [&](std::size_t len) {
      std::string t(len, 'a');
      for (char& c : t) c = MIXED[rng() % alphabet];
      return t;
    };
    const std::string s = text(1 + rng() % 12);
    const std::string t = text(rng() % 200);
    if (t.size() < s.size()) continue;
    const Finder f(s, how);
    const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
    const std::size_t from = t.empty() ? 0 : rng() % t.size();
    const std::size_t last = t.size() - s.size();
    const Finder::Around around{round % 3 == 0 ? int{'a'} : NO_BYTE, t.size()};
    std::size_t want = std::string::npos;
    for (std::size_t p = from; p <= last && want == std::string::npos; ++p) {
      if (!test::ref_occurs(t, p, s, how.ignore_case)) continue;
      const int before = p > 0 ? static_cast<unsigned char>(t[p - 1]) : around.before;
      const int after = p + s.size() < t.size() ? static_cast<unsigned char>(t[p + s.size()]) : NO_BYTE;
      if (!how.word || (!test::ref_is_word(before) && !test::ref_is_word(after))) want = p;
    }
    const std::size_t got = f.find_from(bytes, from, last, around);
    ASSERT_EQ(got == Finder::npos ? std::string::npos : got, want) << "S=" << s << " T=" << t << " from " << from;
    Finder::Budget budget(from);
    const std::size_t filtered = f.find_first(bytes, from, last, budget, round % 2 == 0, around);
    ASSERT_EQ(filtered == Finder::npos ? std::string::npos : filtered, want) << "S=" << s << " T=" << t;
    // The longest start of S (or S itself, with whole) that the text ends with.
    for (bool whole : {false, true}) {
      std::size_t q = std::min(s.size() - (whole ? 0 : 1), t.size() - from);
      while (q > 0 && !test::ref_occurs(t.substr(t.size() - q), 0, s.substr(0, q), how.ignore_case)) --q;
      ASSERT_EQ(f.longest_start_at_end(bytes, from, t.size(), whole), q) << "S=" << s << " T=" << t;
    }
  }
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
