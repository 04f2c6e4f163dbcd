#include "engine/unified_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "engine/process_stream.h"
#include "support/byte_fakes.h"

#if !defined(_WIN32)
#include <cstdio>

#include "support/temp_dir.h"
#endif

namespace kelvrep {
namespace {

// The input in pieces of up to `piece` bytes, as a pipe gives it: the
// pass then meets occurrences split across its reads.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  std::size_t read(unsigned char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, piece_, data_.size() - at_});
    std::memcpy(buf, data_.data() + at_, k);
    at_ += k;
    return k;
  }
  bool at_end() const override { return at_ == data_.size(); }
  bool failed() const override { return false; }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

class NullSink final : public ByteSink {
 public:
  void write(const unsigned char*, std::size_t) override {}
  bool failed() const override { return false; }
};

// The diff as text, with "HEADER\n" where the file's header lines go.
class StringOutput final : public DiffOutput {
 public:
  std::string s;
  void begin() override { s += "HEADER\n"; }
  void text(std::string_view line) override { s += line; }
  void line(char kind, std::string_view content) override {
    s += kind;
    s += content;
    s += '\n';
  }
};

struct Made {
  bool text = true;
  std::string diff;
};

Made make_diff(const std::string& in, const std::string& find, const std::string& repl, std::size_t piece = 1 << 20) {
  PieceSource src(in, piece);
  NullSink sink;
  StringOutput out;
  UnifiedDiff diff(&out);
  const PassResult r = process_stream(src, &sink, {find, repl}, nullptr, nullptr, nullptr, &diff);
  EXPECT_EQ(r.error, PassError::none);
  diff.finish();
  UnifiedDiff probe(nullptr);
  PieceSource again(in, piece);
  (void)process_stream(again, &sink, {find, repl}, nullptr, nullptr, nullptr, &probe);
  probe.finish();
  EXPECT_EQ(probe.text(), diff.text()) << "the probe finds what the diff finds";
  return {diff.text(), out.s};
}

// The diff made within a hold of cap bytes: planned by a first scan of
// plan_in, then written by as many scans of in as the plan needs.
struct Planned {
  std::string diff;
  DiffPlan plan;
  bool mismatch = false;
};

Planned planned_diff(const std::string& plan_in, const std::string& in, const std::string& find,
                     const std::string& repl, std::size_t cap, std::size_t piece = 1 << 20) {
  Planned m;
  m.plan.cap = cap;
  NullSink sink;
  UnifiedDiff probe(nullptr, &m.plan);
  PieceSource src(plan_in, piece);
  (void)process_stream(src, &sink, {find, repl}, nullptr, nullptr, nullptr, &probe);
  probe.finish();
  StringOutput out;
  for (std::size_t pass = 0; pass < m.plan.passes() && !m.mismatch; ++pass) {
    UnifiedDiff diff(&out, &m.plan, pass);
    PieceSource again(in, piece);
    (void)process_stream(again, &sink, {find, repl}, nullptr, nullptr, nullptr, &diff);
    diff.finish();
    m.mismatch = diff.mismatch();
  }
  m.diff = out.s;
  return m;
}

using test::Rebuild;

class StringSink final : public ByteSink {
 public:
  std::string s;
  void write(const unsigned char* p, std::size_t n) override { s.append(reinterpret_cast<const char*>(p), n); }
  bool failed() const override { return false; }
};

TEST(PassObserver, IsToldEveryByteOnceAndExactlyTheOccurrencesReplaced) {
  // Dense and sparse inputs over several blocks, so that every scan the
  // pass has (one byte for one, the filtered blocks, the plain scan) runs.
  std::mt19937 rng(3);
  const std::pair<std::string, std::string> strings[] = {{"e", "E"}, {"\r\n", "\n"}, {"Kelvin", "Kelvyn"},
                                                         {"e", ""},  {"ee", "e\ne"}, {"aaab", "x"}};
  for (int round = 0; round < 24; ++round) {
    const auto& [find, repl] = strings[static_cast<std::size_t>(round) % std::size(strings)];
    std::string in(static_cast<std::size_t>(rng() % (3 * IO_BLOCK)), 'a');
    for (char& c : in) c = "aeeb\r\nKelvin"[rng() % 12];
    PieceSource src(in, round % 2 == 0 ? in.size() + 1 : 1000 + rng() % 70000);
    StringSink sink;
    Rebuild seen;
    const PassResult r = process_stream(src, &sink, {find, repl}, nullptr, nullptr, nullptr, &seen);
    ASSERT_EQ(r.error, PassError::none);
    EXPECT_EQ(seen.in, in) << round;
    EXPECT_EQ(seen.out, sink.s) << round;
  }
}

TEST(UnifiedDiff, ShapesOfChange) {
  struct Case {
    const char* what;
    std::string in, find, repl, want;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const Case cases[] = {
      {"nothing found: nothing at all", "a\nb\n", "x", "y", ""},
      {"the same bytes again: nothing to show", "a\nb\n", "a", "a", ""},
      {"one line in the middle", ten, "5", "five", "HEADER\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"the first and the last line", ten, "1", "one",
       "HEADER\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+one0\n"},
      {"adjacent lines: one change, removed before added", "a\nb\nc\n", "\n", "!\n",
       "HEADER\n@@ -1,3 +1,3 @@\n-a\n-b\n-c\n+a!\n+b!\n+c!\n"},
      {"a join", "a\nb\nc\n", "a\nb", "ab", "HEADER\n@@ -1,3 +1,2 @@\n-a\n-b\n+ab\n c\n"},
      {"a split", "a b\nc\n", " ", "\n", "HEADER\n@@ -1,2 +1,3 @@\n-a b\n+a\n+b\n c\n"},
      {"a whole line gone", "a\nb\nc\n", "b\n", "", "HEADER\n@@ -1,3 +1,2 @@\n a\n-b\n c\n"},
      {"everything gone", "a\n", "a\n", "", "HEADER\n@@ -1 +0,0 @@\n-a\n"},
      {"no final newline", "a\nb", "b", "c",
       "HEADER\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"the final newline goes", "a\nb\n", "b\n", "b",
       "HEADER\n@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
      {"unchanged last line without one", "a\nb", "a", "c",
       "HEADER\n@@ -1,2 +1,2 @@\n-a\n+c\n b\n\\ No newline at end of file\n"},
      {"CR LF to LF", "a\r\nb\r\n", "\r\n", "\n", "HEADER\n@@ -1,2 +1,2 @@\n-a\r\n-b\r\n+a\n+b\n"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{3}}) {
      const Made m = make_diff(c.in, c.find, c.repl, piece);
      EXPECT_TRUE(m.text) << c.what;
      EXPECT_EQ(m.diff, c.want) << c.what << ", read " << piece << " at a time";
    }
  }
}

TEST(UnifiedDiff, HunksSixLinesApartAreOneAndSevenAreTwo) {
  std::string six, seven;
  for (int i = 1; i <= 20; ++i) six += (i == 5 || i == 12 ? "x" : std::to_string(i)) + "\n";
  for (int i = 1; i <= 20; ++i) seven += (i == 5 || i == 13 ? "x" : std::to_string(i)) + "\n";
  const std::string one = make_diff(six, "x", "y").diff;
  EXPECT_EQ(std::count(one.begin(), one.end(), '@'), 4) << one;
  EXPECT_NE(one.find("@@ -2,14 +2,14 @@\n"), std::string::npos) << one;
  const std::string two = make_diff(seven, "x", "y").diff;
  EXPECT_NE(two.find("@@ -2,7 +2,7 @@\n"), std::string::npos) << two;
  EXPECT_NE(two.find("@@ -10,7 +10,7 @@\n"), std::string::npos) << two;
}

TEST(UnifiedDiff, NotTextIsANulInTheFirst8KOrALineOver64K) {
  const std::string late_nul = std::string(BINARY_PROBE, 'a') + '\0' + "x\n";
  const std::string long_line = std::string(LONGEST_TEXT_LINE + 1, 'a') + "\nx\n";
  const std::string longest = std::string(LONGEST_TEXT_LINE, 'a') + "\nx\n";
  struct Case {
    std::string in, find, repl;
    bool text;
  } cases[] = {
      {"x\n" + std::string(1, '\0'), "x", "y", false},
      {std::string(BINARY_PROBE - 1, 'a') + '\0' + "x", "x", "y", false},
      {late_nul, "x", "y", true},
      {long_line, "x", "y", false},
      {longest, "x", "y", true},
      // Lines joined past the limit: the new side counts too.
      {std::string(LONGEST_TEXT_LINE / 2, 'a') + "\n" + std::string(LONGEST_TEXT_LINE / 2, 'a') + "\n", "\n", "x",
       false},
      // The last line, without an LF.
      {"x\n" + std::string(LONGEST_TEXT_LINE + 1, 'a'), "x", "y", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}}) {
      const Made m = make_diff(c.in, c.find, c.repl, piece);
      EXPECT_EQ(m.text, c.text) << c.in.size();
      if (!m.text) {
        EXPECT_EQ(m.diff, "") << "nothing of a file that is not text";
      }
    }
  }
}

#if !defined(_WIN32)
// What diff -u makes of the two texts, without its two header lines.
std::string gnu_diff(const std::string& a, const std::string& b) {
  test::TempDir d;
  test::write_file(d / "a", a);
  test::write_file(d / "b", b);
  std::FILE* p = popen(("diff -u '" + (d / "a") + "' '" + (d / "b") + "'").c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  for (int i = 0; i < 2 && !out.empty(); ++i) out.erase(0, out.find('\n') + 1);
  return out.empty() ? out : "HEADER\n" + out;
}

std::string replaced_all(const std::string& in, const std::string& find, const std::string& repl) {
  std::string out;
  for (std::size_t i = 0;;) {
    const std::size_t p = in.find(find, i);
    out.append(in, i, p == std::string::npos ? std::string::npos : p - i);
    if (p == std::string::npos) return out;
    out += repl;
    i = p + find.size();
  }
}

// Random texts whose lines are all different, so that the lines common to
// both sides are exactly those no occurrence touched and diff -u has one
// answer: the same, byte for byte, whatever lines are joined or split,
// with CR LF or without a final newline, and read in pieces of any size.
TEST(UnifiedDiff, MatchesDiffUOnRandomTexts) {
  std::mt19937 rng(7);
  const char* finds[] = {"ab", "b\n", "\r\n", "a", "\nk", "c\r", "b"};
  const char* repls[] = {"", "Z", "Z\nW", "\n", "\r\n", "ZZZ"};
  int differing = 0;
  for (int round = 0; round < 400; ++round) {
    std::string in;
    const int lines = static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
      in += "k" + std::to_string(i) + ":";
      const int len = static_cast<int>(rng() % 4);
      for (int j = 0; j < len; ++j) in += "abc "[rng() % 4];
      if (rng() % 5 == 0) in += '\r';
      if (i + 1 < lines || rng() % 3 != 0) in += '\n';
    }
    const std::string find = finds[rng() % std::size(finds)];
    const std::string repl = repls[rng() % std::size(repls)];
    const std::string want = gnu_diff(in, replaced_all(in, find, repl));
    const Made m = make_diff(in, find, repl, 1 + rng() % 16);
    ASSERT_TRUE(m.text);
    EXPECT_EQ(m.diff, want) << "in: " << testing::PrintToString(in) << " find " << testing::PrintToString(find)
                            << " repl " << testing::PrintToString(repl);
    if (m.diff != want && ++differing > 3) break;
  }
}

// Within a small hold, hunks are written as they are made and the added
// lines of a long change by a scan of their own: still what diff -u makes.
TEST(UnifiedDiff, WithinAHoldMatchesDiffUOnRandomTexts) {
  std::mt19937 rng(11);
  const char* finds[] = {"ab", "b\n", "\r\n", "a", "\nk", "c\r", "b", ":"};
  const char* repls[] = {"", "Z", "Z\nW", "\n", "\r\n", "ZZZ"};
  int differing = 0, big = 0, replays = 0, several = 0;
  for (int round = 0; round < 600; ++round) {
    std::string in;
    const int lines = static_cast<int>(rng() % 80);
    for (int i = 0; i < lines; ++i) {
      in += "k" + std::to_string(i) + ":";
      const int len = static_cast<int>(rng() % 6);
      for (int j = 0; j < len; ++j) in += "abc "[rng() % 4];
      if (rng() % 4 == 0) in += '\r';
      if (i + 1 < lines || rng() % 3 != 0) in += '\n';
    }
    const std::string find = finds[rng() % std::size(finds)];
    const std::string repl = repls[rng() % std::size(repls)];
    const std::string want = gnu_diff(in, replaced_all(in, find, repl));
    const Planned m = planned_diff(in, in, find, repl, 60 + rng() % 400, 1 + rng() % 16);
    ASSERT_FALSE(m.mismatch);
    big += m.plan.big.empty() ? 0 : 1;
    replays += m.plan.replays.empty() ? 0 : 1;
    several += m.plan.replays.size() > 1 ? 1 : 0;
    EXPECT_EQ(m.diff, want) << "in: " << testing::PrintToString(in) << " find " << testing::PrintToString(find)
                            << " repl " << testing::PrintToString(repl);
    if (m.diff != want && ++differing > 3) break;
  }
  // The texts reach every way: big hunks, one replay, several.
  EXPECT_GT(big, 50);
  EXPECT_GT(replays, 50);
  EXPECT_GT(several, 10);
}
#endif

// A scan that does not meet what the plan was made of stops, wherever the
// difference is, and what it wrote is no more than a start of the diff.
TEST(UnifiedDiff, AnInputUnlikeItsPlanStops) {
  std::string planned;
  for (int i = 0; i < 40; ++i) planned += "line " + std::to_string(i) + "\r\n";
  planned += "tail\nend\n";
  struct Case {
    const char* what;
    std::string in;
  } cases[] = {
      {"a line more", planned + "one\r\n"},
      {"a line less", planned.substr(planned.find('\n') + 1)},
      {"a change less", planned.substr(0, planned.size() - 10) + "tail\nend\n"},
      {"not text", std::string("\0", 1) + planned},
      {"a far change more", planned + "a\nb\nc\nd\ne\nf\ng\nh\r\n"},
  };
  const Planned whole = planned_diff(planned, planned, "\r\n", "\n", 200);
  ASSERT_FALSE(whole.mismatch);
  ASSERT_EQ(whole.plan.big.size(), 1U);
  ASSERT_EQ(whole.plan.replays.size(), 1U);
  for (const Case& c : cases) {
    const Planned m = planned_diff(planned, c.in, "\r\n", "\n", 200);
    EXPECT_TRUE(m.mismatch) << c.what;
  }
  // A small hunk that grew past the hold is stopped before a line of it.
  std::string small = "a\r\nb\nc\n", grown = "a\r\n";
  for (int i = 0; i < 30; ++i) grown += "x" + std::to_string(i) + "\r\n";
  const Planned m = planned_diff(small, grown, "\r\n", "\n", 200);
  EXPECT_TRUE(m.mismatch);
  EXPECT_EQ(m.diff, "");
}

}  // namespace
}  // namespace kelvrep
