// A table of pairs through every mode of a run: the files it changes as
// the plain reference changes them, and a diff that patch turns into
// what the run makes, on one worker and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/reference_pairs.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// The value is what std::system gives, not a plain exit code, so callers compare it with 0 only.
// Paths go into the command between single quotes, and one holding such a quote would break it.
int shell(const std::string& command) { return std::system(command.c_str()); }

// A table whose strings overlap: the longest at each place wins, a swap
// never searches its replacement again, and a short one hides in long ones.
const std::vector<test::RefPair> TABLE = {
    {"red", "green"}, {"green", "red"}, {"ab", "1"},  {"abc", "2"},
    {"bc", "3"},      {"a", "A\n"},     {"c\nb", ""}, {"old", "new"},
};

// One pair a line, the two sides split by a tab. A raw line end inside a side would cut its line
// in two, so "A\n" goes in as x'410a' and "c\nb" as x'630a62'. An empty replacement leaves nothing
// after the tab.
std::string table_file() {
  std::string t;
  for (const test::RefPair& p : TABLE) {
    // A line end in a side is written as a hexadecimal literal.
    const auto side = [](const std::string& s) {
      if (s.find('\n') == std::string::npos) return s;
      std::string hex = "x'";
      for (const char ch : s) {
        // Without the cast a byte from 0x80 up could be negative and index before DIGITS.
        const auto c = static_cast<unsigned char>(ch);
        constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
      }
      return hex + "'";
    };
    t += side(p.find) + "\t" + side(p.repl) + "\n";
  }
  return t;
}

// Files of words the table's strings are made of, in two directories.
std::map<std::string, std::string> make_files(const std::string& top, unsigned seed) {
  // The standard fixes the numbers mt19937 gives for a seed, so a failure can be run again with
  // the same draws.
  std::mt19937 rng(seed);
  const char* const words[] = {"red", "green", "abc", "bc", "a", "Old", "OLD", "old", "x", "redx", "cab", "\n", "\r\n"};
  std::map<std::string, std::string> files;
  test::make_dir(top);
  test::make_dir(top + "/sub");
  for (int i = 0; i < 16; ++i) {
    std::string text;
    // From 0 to 59 words, so a file may be empty. About one word in three gets no space after it
    // and runs into the next, which makes strings that overlap and words that fail a boundary
    // check.
    for (std::size_t w = rng() % 60; w > 0; --w)
      text += std::string(words[rng() % std::size(words)]) + (rng() % 3 == 0 ? "" : " ");
    const std::string name = (i % 2 == 0 ? "sub/f" : "f") + std::to_string(i) + ".txt";
    write_file(top + "/" + name, text);
    // Keyed by the path below top, as the run lists it. The text kept here is the only record of
    // the content before the run.
    files[name] = text;
  }
  // Holds none of the table's strings, so it must stay as it is and out of the list.
  write_file(top + "/sub/none.txt", "nothing here\n");
  files["sub/none.txt"] = "nothing here\n";
  return files;
}

class PairsDiffE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, PairsDiffE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(PairsDiffE2E, TheRunChangesAsTheReferenceAndPatchMakesTheSame) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"--word", "--ignore-case", "--keep-case"}};
  for (const std::vector<std::string>& options : option_sets) {
    const bool matched = !options.empty();
    test::TempDir d;
    const auto files = make_files(d / "real", 5 + static_cast<unsigned>(options.size()));
    write_file(d / "map.tsv", table_file());
    // The copy has to be taken before any run, since patch needs the old content to apply to.
    ASSERT_EQ(shell("cp -a '" + (d / "real") + "' '" + (d / "patched") + "'"), 0);
    std::vector<std::string> args = {"-s", "--pairs=" + (d / "map.tsv"), "*.txt"};
    args.insert(args.begin(), options.begin(), options.end());
    std::vector<std::string> diff_args = args;
    diff_args.insert(diff_args.begin(), "--diff");
    // The diff and the dry run come before the run that writes. If either changed a file, the
    // later run would start from other text and miss the reference.
    const test::RunResult diff = test::run_kelvrep(diff_args, {.cwd = d / "real", .workers = GetParam()});
    EXPECT_EQ(diff.status, 0) << diff.err;
    EXPECT_EQ(diff.err, "");
    write_file(d / "diff", diff.out);
    // -p1 drops the first component of the paths in the diff.
    ASSERT_EQ(shell("cd '" + (d / "patched") + "' && patch -s -p1 < '" + (d / "diff") + "'"), 0) << diff.out;
    std::vector<std::string> dry_args = args;
    dry_args.insert(dry_args.begin(), "--dry-run");
    const test::RunResult dry = test::run_kelvrep(dry_args, {.cwd = d / "real", .workers = GetParam()});
    EXPECT_EQ(dry.status, 0) << dry.err;
    // The run itself, naming the files it changed.
    std::vector<std::string> list_args = args;
    list_args.insert(list_args.begin(), "--list");
    const test::RunResult list = test::run_kelvrep(list_args, {.cwd = d / "real", .workers = GetParam()});
    EXPECT_EQ(list.status, 0) << list.err;
    std::uint64_t total = 0;
    std::size_t changed = 0;
    for (const auto& [name, text] : files) {
      std::uint64_t count = 0;
      // Worked out from the text kept in memory, as the file on disk is already changed by now.
      const std::string want = test::reference_pairs(text, TABLE, &count, {matched, matched, matched});
      EXPECT_EQ(read_file(d / ("real/" + name)), want) << name;
      if (count > 0) {
        ++changed;
        EXPECT_NE(list.out.find(name + "\n"), std::string::npos) << name << list.out;
      }
      total += count;
    }
    // The loop finds each changed file in the list; the equal number of lines shows that no other
    // file is there.
    EXPECT_EQ(static_cast<std::size_t>(std::count(list.out.begin(), list.out.end(), '\n')), changed);
    EXPECT_NE(dry.out.find("for a total of " + std::to_string(total) + " changes."), std::string::npos) << dry.out;
    EXPECT_EQ(test::contents_below(d / "patched"), test::contents_below(d / "real")) << diff.out;
  }
}

TEST_P(PairsDiffE2E, ABackupKeepsWhatTheTableChanged) {
  test::TempDir d;
  write_file(d / "map.tsv", table_file());
  write_file(d / "a.txt", "red green abcbc\n");
  write_file(d / "b.txt", "nothing here\n");
  const test::RunResult r =
      test::run_kelvrep({"-q", "--backup", "--pairs=map.tsv", "*.txt"}, {.cwd = d.path(), .workers = GetParam()});
  EXPECT_EQ(r.status, 0) << r.err;
  // "red" and "green" swap once each. In "abcbc", "abc" wins over "ab" and "a" and gives 2, then
  // "bc" gives 3.
  EXPECT_EQ(read_file(d / "a.txt"), "green red 23\n");
  EXPECT_EQ(read_file(d / "a.txt~"), "red green abcbc\n");
  EXPECT_EQ(read_file(d / "b.txt"), "nothing here\n");
  EXPECT_FALSE(test::exists(d / "b.txt~"));
}

TEST(PairsDiffE2E, APipeChangesAsTheReference) {
  std::mt19937 rng(77);
  // Thirteen characters, "e" twice, enough to spell every string to find in the table, "c\nb" with
  // its line end included.
  std::string in;
  while (in.size() < 600000) in += std::string(1, "rgeedabcn \nlo"[rng() % 13]);
  test::TempDir d;
  write_file(d / "map.tsv", table_file());
  for (const bool matched : {false, true}) {
    std::vector<std::string> args = {"-p", "--pairs=map.tsv"};
    if (matched) args.insert(args.end(), {"--word", "--ignore-case"});
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path(), .input = in});
    EXPECT_EQ(r.status, 0) << r.err;
    // --keep-case is not given here, so the last flag stays false. Comparing inside EXPECT_TRUE
    // keeps a failure from printing both long texts.
    EXPECT_TRUE(r.out == test::reference_pairs(in, TABLE, nullptr, {matched, matched, false})) << matched;
  }
}

}  // namespace
