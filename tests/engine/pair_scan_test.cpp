// The table's scan against the plain reference, in every way a pass takes
// its input: one chunk, read a block at a time, mapped, and live, a few
// bytes at a time.
#include "engine/pair_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "engine/pair_set.h"
#include "engine/process_stream.h"
#include "support/byte_fakes.h"
#include "support/reference_pairs.h"

namespace kelvrep {
namespace {

using Table = std::vector<test::RefPair>;

std::vector<ReplacePair> pairs_of(const Table& table) {
  std::vector<ReplacePair> pairs;
  for (const test::RefPair& p : table) pairs.push_back({p.find, p.repl});
  return pairs;
}

test::RefMatching ref_of(Matching how) { return {how.word, how.ignore_case, how.keep_case}; }

std::string describe(const Table& table, Matching how) {
  std::string s = std::string(how.word ? "word " : "") + (how.ignore_case ? "ignore-case " : "") +
                  (how.keep_case ? "keep-case " : "") + "pairs:";
  for (const test::RefPair& p : table) s += " [" + p.find + "->" + p.repl + "]";
  return s.size() > 600 ? s.substr(0, 600) + "..." : s;
}

// One chunk: what it replaced, followed by the reference over what it left,
// must be the reference over the whole; it leaves only what may still grow.
void expect_chunk_agrees(const std::string& in, const Table& table, Matching how, ChunkPlace place) {
  const PairSet set(pairs_of(table), how);
  std::vector<unsigned char> input(in.begin(), in.end());
  std::vector<unsigned char> output(CHUNK_SIZE);
  std::size_t consumed = 99, out_len = 99;
  const std::size_t count =
      replace_pairs_chunk(input.data(), output.data(), input.size(), set, consumed, out_len, place);
  std::uint64_t want_count = 0, rest_count = 0;
  const std::string want = test::reference_pairs(in, table, &want_count, ref_of(how), place.before);
  const int before_rest = consumed > 0 ? static_cast<unsigned char>(in[consumed - 1]) : place.before;
  const std::string rest = test::reference_pairs(in.substr(consumed), table, &rest_count, ref_of(how), before_rest);
  const std::string got = std::string(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(out_len)) + rest;
  const std::string what = describe(table, how) + " n=" + std::to_string(in.size()) +
                           " consumed=" + std::to_string(consumed) + (place.input_ends ? " at the end" : "");
  ASSERT_TRUE(got == want) << what;
  ASSERT_EQ(count + rest_count, want_count) << what;
  if (out_len <= OUTPUT_LIMIT) {
    ASSERT_GE(consumed + (place.input_ends ? 0 : set.longest() + 1), in.size()) << what;
  }
}

// Sources of a pass in memory.
struct PieceSource : ByteSource {
  std::string data;
  std::size_t pos = 0;
  std::size_t most = 1;  // the longest read
  bool live = false;     // short reads end idle, as a pipe's
  std::mt19937 rng{7};
  std::size_t read(unsigned char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, data.size() - pos, std::size_t{1} + rng() % most});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
  bool at_end() const override { return pos == data.size(); }
  bool failed() const override { return false; }
  bool idle() const override { return live && pos < data.size(); }
};

using test::MappedSource;
using test::StringSink;

// Made at the first occurrence, with the input's unchanged start.
struct LateSink : DeferredSink {
  const std::string& input;
  StringSink sink;
  bool opened = false;
  explicit LateSink(const std::string& in) : input(in) {}
  ByteSink* open(std::uint64_t same) override {
    opened = true;
    sink.data = input.substr(0, same);
    return &sink;
  }
};

// What an observer sees must be the input, and the output, again.
using Both = test::Rebuild;

enum class Way { read, live, mapped, deferred, observed };

void expect_pass_agrees(const std::string& in, const Table& table, Matching how, Way way) {
  const PairSet set(pairs_of(table), how);
  const Replacement r{.matching = how, .pairs = &set};
  std::uint64_t want_count = 0;
  const std::string want = test::reference_pairs(in, table, &want_count, ref_of(how));
  StringSink out;
  PassResult got;
  Both seen;
  std::string result;
  if (way == Way::mapped) {
    MappedSource src;
    src.data = in;
    got = process_stream(src, &out, r);
    result = out.data;
  } else {
    PieceSource src;
    src.data = in;
    src.most = way == Way::live ? 7 : IO_BLOCK;
    src.live = way == Way::live;
    if (way == Way::deferred) {
      LateSink late(in);
      got = process_stream(src, nullptr, r, &late);
      EXPECT_EQ(late.opened, want_count > 0);
      result = late.opened ? late.sink.data : in;
    } else {
      got = process_stream(src, &out, r, nullptr, nullptr, nullptr, way == Way::observed ? &seen : nullptr);
      result = out.data;
    }
  }
  const std::string what =
      describe(table, how) + " n=" + std::to_string(in.size()) + " way " + std::to_string(static_cast<int>(way));
  ASSERT_EQ(got.error, PassError::none) << what;
  ASSERT_EQ(got.changes, want_count) << what;
  ASSERT_TRUE(result == want) << what << " first difference at "
                              << (std::mismatch(result.begin(), result.end(), want.begin(), want.end()).first -
                                  result.begin());
  if (way == Way::observed) {
    ASSERT_TRUE(seen.in == in) << what;
    ASSERT_TRUE(seen.out == want) << what;
  }
}

std::string run_chunk(const std::string& in, const Table& table, Matching how = {}) {
  const PairSet set(pairs_of(table), how);
  std::vector<unsigned char> output(CHUNK_SIZE);
  std::size_t consumed = 0, out_len = 0;
  (void)replace_pairs_chunk(reinterpret_cast<const unsigned char*>(in.data()), output.data(), in.size(), set, consumed,
                            out_len, {.input_ends = true});
  EXPECT_EQ(consumed, in.size());
  return {output.begin(), output.begin() + static_cast<std::ptrdiff_t>(out_len)};
}

TEST(PairScan, Cases) {
  const Matching word{.word = true};
  const Matching keep{.ignore_case = true, .keep_case = true};
  const struct {
    std::string in;
    Table table;
    Matching how;
    std::string out;
  } cases[] = {
      // Swapped: a replacement is never searched again.
      {"red green red", {{"red", "green"}, {"green", "red"}}, {}, "green red green"},
      // The longest at each place; the scan goes on after it.
      {"abcbc", {{"ab", "1"}, {"abc", "2"}, {"bc", "3"}}, {}, "23"},
      {"abcab", {{"abcabc", "X"}, {"ab", "Y"}}, {}, "YcY"},
      // With word, a shorter string that stands alone wins where a longer
      // one is glued to the next word; none inside a word.
      {"foo bz foo b xfoo", {{"foo", "F"}, {"foo b", "X"}}, word, "F bz X xfoo"},
      {"Cats CAT cat", {{"cat", "dog"}, {"cats", "dogs"}}, keep, "Dogs DOG dog"},
      // Of equal strings, the first pair of the table.
      {"ab AB", {{"ab", "1"}, {"AB", "2"}}, {.ignore_case = true}, "1 1"},
      {std::string("x\0y\0", 4), {{std::string("\0", 1), "0"}, {std::string("y\0", 2), "Y"}}, {}, "x0Y"},
      {"aaa", {{"a", ""}, {"aa", "b"}}, {}, "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_chunk(c.in, c.table, c.how), c.out) << c.in;
    for (const Way way : {Way::read, Way::live, Way::mapped, Way::deferred, Way::observed}) {
      expect_pass_agrees(c.in, c.table, c.how, way);
    }
  }
}

// The options as they combine (keep_case only with ignore_case).
const Matching OPTIONS[] = {
    {},
    {.word = true},
    {.ignore_case = true},
    {.word = true, .ignore_case = true},
    {.ignore_case = true, .keep_case = true},
    {.word = true, .ignore_case = true, .keep_case = true},
};

// Bytes that make occurrences, words and their edges common.
constexpr char ALPHABET[] = {'a', 'b', 'A', 'B', ' ', '_', '\0', '\xC3'};

struct Random {
  std::mt19937 rng;
  explicit Random(unsigned seed) : rng(seed) {}
  std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); }
  std::string text(std::size_t n, std::size_t letters) {
    std::string t(n, 'a');
    for (char& c : t) c = ALPHABET[pick(0, letters - 1)];
    return t;
  }
  // A few pairs or many, short or long; long ones share long starts, so
  // that walks are long and the backward scan takes over.
  Table table(std::size_t letters) {
    Table t(pick(1, pick(0, 3) == 0 ? 300 : 8));
    const bool long_ones = pick(0, 4) == 0;
    for (test::RefPair& p : t) {
      p.find = long_ones && pick(0, 1) == 0 ? std::string(pick(0, 60), 'a') + text(pick(1, 3), letters)
                                            : text(pick(1, 5), letters);
      p.repl = text(pick(0, pick(0, 9) == 0 ? 300 : 4), letters);
    }
    return t;
  }
};

TEST(PairScan, OneChunkAgreesWithTheReference) {
  Random r(9001);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t letters = r.pick(1, std::size(ALPHABET));
    const Table table = r.table(letters);
    const std::size_t n = round % 16 == 0 ? CHUNK_SIZE + r.pick(0, 3000) : r.pick(0, round % 3 == 0 ? 3000 : 100);
    // Often long runs of one byte, broken here and there.
    std::string in = round % 4 == 0 ? std::string(n, 'a') : r.text(n, letters);
    for (std::size_t k = round % 4 == 0 ? n / 20 : 0; k > 0; --k) in[r.pick(0, n - 1)] = r.text(1, letters)[0];
    const ChunkPlace place{.before = r.pick(0, 2) == 0 ? 'a' : NO_BYTE, .input_ends = r.pick(0, 1) == 0};
    expect_chunk_agrees(in, table, OPTIONS[static_cast<std::size_t>(round) % std::size(OPTIONS)], place);
    if (HasFatalFailure()) return;
  }
}

TEST(PairScan, EveryWayOfAPassAgreesWithTheReference) {
  Random r(31337);
  // Around the chunks' and the blocks' ends.
  const std::size_t lengths[] = {
      0, 1, 5, 300, CHUNK_SIZE - 1, CHUNK_SIZE + 1, IO_BLOCK - 1, IO_BLOCK, IO_BLOCK + 7, 2 * IO_BLOCK + 3};
  for (int round = 0; round < 240; ++round) {
    const std::size_t letters = r.pick(1, std::size(ALPHABET));
    const Table table = r.table(letters);
    const std::size_t n = lengths[static_cast<std::size_t>(round) % std::size(lengths)];
    std::string in = round % 3 == 0 ? std::string(n, 'a') : r.text(n, letters);
    for (std::size_t k = round % 3 == 0 ? n / 20 : 0; k > 0; --k) in[r.pick(0, n - 1)] = r.text(1, letters)[0];
    const auto way = static_cast<Way>(round % 5);
    if (way == Way::live && n > 3000) in.resize(3000);
    expect_pass_agrees(in, table, OPTIONS[static_cast<std::size_t>(round / 5) % std::size(OPTIONS)], way);
    if (HasFatalFailure()) return;
  }
}

TEST(PairScan, LongStartsAreScannedInLinearTime) {
  // Every place starts a long string that fails at its end: walked from
  // each place this is quadratic, and the backward scan must take over.
  const std::string in = std::string(IO_BLOCK, 'a');
  const Table table = {{"a", "x"}, {std::string(MAX_STRING - 1, 'a') + "b", "y"}};
  for (const Way way : {Way::read, Way::mapped, Way::deferred}) {
    expect_pass_agrees(in, table, {}, way);
    expect_pass_agrees(in, table, {.word = true}, way);
  }
  // The same with words: there the longest string at a place is glued to
  // the next word, and a shorter one stands alone.
  std::string unit = "x xa ", words;
  while (words.size() < IO_BLOCK) words += unit;
  std::string walked;
  while (walked.size() < 5000) walked += unit;
  const Table glued = {{"x", "1"}, {"x x", "2"}, {walked + "q", "3"}};
  for (const Way way : {Way::read, Way::mapped, Way::deferred}) expect_pass_agrees(words, glued, {.word = true}, way);
}

TEST(PairSet, TenThousandWordsTakeAtMostSixteenMegabytes) {
  Random r(5);
  for (const bool capitals : {false, true}) {
    std::vector<ReplacePair> pairs(10000);
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      std::string w = std::to_string(j);
      while (w.size() < 9) w += static_cast<char>((capitals && r.pick(0, 1) == 0 ? 'A' : 'a') + r.pick(0, 25));
      pairs[j] = {w, "x"};
    }
    for (const Matching how : {Matching{}, Matching{.ignore_case = true}}) {
      const PairSet set(pairs, how);
      EXPECT_LE(set.memory(), std::size_t{16} << 20) << capitals << how.ignore_case;
      std::cout << "10,000 words" << (capitals ? " in both cases" : "") << (how.ignore_case ? ", ignore-case" : "")
                << ": " << set.memory() / 1024 << " KB, " << (set.has_steps() ? "with" : "without")
                << " the table of steps\n";
    }
  }
}

}  // namespace
}  // namespace kelvrep
