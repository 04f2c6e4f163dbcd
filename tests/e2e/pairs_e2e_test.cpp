// Many strings in one pass: the table of --pairs, --swap and --styles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cmdline/texts.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// Every file below dir with its content, inode and modification time.
std::map<std::string, std::string> state(const std::string& dir) { return test::state_below(dir); }

// A tree where every string of the tests occurs.
void make_tree(const std::string& top) {
  // The directories come first, from the top down, because each later path lies inside one made
  // before it.
  test::make_dir(top);
  test::make_dir(top + "/sub");
  write_file(top + "/a.txt", "red green\n");
  write_file(top + "/sub/b.txt", "user_id userId\n");
}

// Each faulty table is given twice, as a file and on standard input, and the run must end with
// status 1, exactly one message and an unchanged tree. The message is compared whole, so a change
// of wording in the program has to be made here too.
TEST(PairsE2E, AFileThatIsNoTableIsToldByItsLineAndTouchesNothing) {
  std::string too_many;
  for (int i = 0; i <= 100000; ++i) too_many += "s" + std::to_string(i) + "\tx\n";
  struct Case {
    std::string file;
    std::vector<std::string> options;
    std::string err;
  } cases[] = {
      {"red\tgreen\r\n# a comment\r\n\r\nblue green\r\n",
       {},
       "kelvrep: pairs line 4: no tab between the search string and its replacement\n"},
      {"red\tgreen\n\tgreen\n", {}, "kelvrep: pairs line 2: the search string is empty\n"},
      {"red\tgreen\nx'726564'\tblue\n", {}, "kelvrep: pairs line 2: the search string of line 1 again\n"},
      {"red\tgreen\nRED\tblue\n",
       {"--ignore-case"},
       "kelvrep: pairs line 2: the search string of line 1 again, in another case (--ignore-case)\n"},
      {"red\tx'6'\n", {}, "kelvrep: pairs line 1: x'6' has an odd number of hexadecimal digits\n"},
      {"red\t" + std::string(1024, 'g') + "\n",
       {},
       "kelvrep: pairs line 1: the replacement is longer than 1,023 bytes\n"},
      {too_many, {}, "kelvrep: pairs line 100,001: more than 100,000 pairs\n"},
      {"# only a comment\n\n", {}, "kelvrep: the pairs file pairs.tsv has no pairs\n"},
  };
  for (const Case& c : cases) {
    for (const bool from_input : {false, true}) {
      // A new directory for each run keeps one case from hiding or causing the failure of the
      // next.
      test::TempDir d;
      make_tree(d / "t");
      write_file(d / "t/pairs.tsv", c.file);
      // Taken after pairs.tsv is written, so that the table counts among the files that must stay
      // as they are.
      const auto before = state(d / "t");
      std::vector<std::string> args = {from_input ? "--pairs=-" : "--pairs=pairs.tsv", "-s", "*.txt"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "t", .input = from_input ? c.file : ""});
      // Standard input is named as that.
      std::string err = c.err;
      // Only the message of the table without pairs names the file; the 9 replaced below is the
      // length of pairs.tsv. From standard input it then reads "the pairs file standard input has
      // no pairs".
      if (const std::size_t at = err.find("pairs.tsv"); from_input && at != std::string::npos)
        err.replace(at, 9, "standard input");
      EXPECT_EQ(r.status, 1) << c.err;
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.out, "") << "no banner: nothing was begun";
      EXPECT_EQ(state(d / "t"), before) << c.err;
    }
  }
}

TEST(PairsE2E, AFileThatCannotBeReadIsNamedWithTheReason) {
  test::TempDir d;
  make_tree(d / "t");
  const auto before = state(d / "t");
  // The two cases fail at different steps: none.tsv cannot be opened, while a directory can be
  // opened for reading and fails at the first read.
  struct Case {
    std::string file, err;
  } cases[] = {
      {"none.tsv", "kelvrep: could not open the pairs file none.tsv: No such file or directory\n"},
      {"sub", "kelvrep: could not read the pairs file sub: Is a directory\n"},
  };
  for (const Case& c : cases) {
    // Here the file is an argument of its own after --pairs; the test above joins the two with an
    // equals sign.
    const test::RunResult r = test::run_kelvrep({"--pairs", c.file, "*.txt"}, {.cwd = d / "t"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One look after both runs is enough, since neither may change anything.
  EXPECT_EQ(state(d / "t"), before);
}

// A table too large for the memory the run may have is told in one line,
// before anything is shown or touched, not by an abort.
TEST(PairsE2E, ATableTooLargeForTheMemoryIsToldAndTouchesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
  // The shell gives a status other than 0 when it finds no prlimit, and the test is then skipped
  // rather than failed.
  if (std::system("prlimit --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs prlimit";
  test::TempDir d;
  make_tree(d / "t");
  const auto before = state(d / "t");
  // 5,000 search strings of 1,000 letters: some 350 MB of table.
  std::mt19937 random(42);
  std::string table;
  for (int i = 0; i < 5000; ++i) {
    // Random letters make the search strings differ, as a repeated one would be refused for that
    // reason instead. The fixed seed gives the same table on each run, and 5,000 pairs stay well
    // below the limit on their number.
    for (int j = 0; j < 1000; ++j) table += static_cast<char>('a' + random() % 26);
    table += "\tx\n";
  }
  // The table lies beside the tree, not in it, so the state taken before still holds; the run
  // reaches it as ../big.tsv.
  write_file(d / "big.tsv", table);
  // The run is started through prlimit with 268,435,456 bytes (256 MiB) of address space: ample
  // for the file of about 5 MB, too little for the table made from it.
  const test::RunResult r =
      test::run_kelvrep({"--pairs=../big.tsv", "*.txt"}, {.cwd = d / "t", .through = {"prlimit", "--as=268435456"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvrep: there is not enough memory for the table of pairs\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(state(d / "t"), before);
}

TEST(PairsE2E, CommandLinesThatMakeNoTableAreRefusedWithTheUsage) {
  const std::string too_many =
      "too many arguments: with --pairs, only the file specification (did the shell expand a wildcard? put it in "
      "quotes)";
  // What a plain argument means depends on the other options. With --pairs alone the first is the
  // file specification and a second is one too many; with -p or --files0-from there is no file
  // specification, so even one counts as a string. In the last case id is a single word, written
  // alike with a blank or with _ between words, so it would have to become both account key and
  // account_key.
  struct Case {
    std::vector<std::string> args;
    std::string fault;
  } cases[] = {
      {{"--pairs=p.tsv", "*.txt", "red", "blue"}, too_many},
      {{"--pairs=p.tsv", "a.txt", "sub/b.txt"}, too_many},
      {{"-p", "--pairs=p.tsv", "red", "blue"}, "--pairs and strings on the command line cannot both be given"},
      {{"--files0-from=-", "--pairs=p.tsv", "red"}, "--pairs and strings on the command line cannot both be given"},
      {{"--files0-from=-", "--pairs=-"},
       "--files0-from=- and --pairs=- cannot both be given: both would read standard input"},
      {{"--pairs=-", "-p"}, "-p and --pairs=- cannot both be given: both would read standard input"},
      {{"--pairs=p.tsv"}, "the file specification is missing"},
      {{"--swap", "--pairs=p.tsv", "*.txt"}, "--swap and --pairs cannot both be given"},
      {{"--swap", "*.txt", "red", "red"}, "--swap needs two different strings, neither empty"},
      {{"--swap", "--ignore-case", "*.txt", "red", "Red"}, "--swap needs two different strings, neither empty"},
      {{"--styles", "--ignore-case", "*.txt", "user id", "account key"},
       "--styles and --ignore-case cannot both be given"},
      {{"--styles", "-s", "*.txt", "user__id", "account key"},
       "--styles: user__id has an empty word (words are apart by one blank, _ or -)"},
      {{"--styles", "-s", "*.txt", "id", "account key"},
       "--styles: id would be replaced by both account key and account_key (give both strings as many words)"},
  };
  for (const Case& c : cases) {
    test::TempDir d;
    make_tree(d / "t");
    // A valid table, so that a refusal can only come from the command line.
    write_file(d / "t/p.tsv", "red\tblue\n");
    const auto before = state(d / "t");
    // The length is given because a string made from the literal alone would end before the NUL
    // that closes the name in the list.
    const test::RunResult r = test::run_kelvrep(c.args, {.cwd = d / "t", .input = std::string("a.txt\0", 6)});
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_EQ(r.err, "kelvrep: " + c.fault + "\n" + std::string(kelvrep::USAGE_TEXT));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(d / "t"), before) << c.fault;
  }
}

// The table replaces as the engine does every pass: each place the
// longest string that occurs there, occurrences never overlapping, and
// what a replacement put in never searched again.
TEST(PairsRunE2E, PipeCases) {
  // In the case of a and ab, "abc ac" becomes "2c 1c": at the first place ab is longer than a and
  // wins, at the second only a fits. The line "# c" is a comment although it has a tab, so c
  // stays. Swapping line ends shows that nothing is searched twice: the x'0a' put in for x'0d0a'
  // is not turned back.
  struct Case {
    std::vector<std::string> args;
    std::string pairs, in, out;
  } cases[] = {
      {{"--swap", "red", "green"}, "", "red green redgreen", "green red greenred"},
      {{"--swap", "x'0d0a'", "x'0a'"}, "", "a\r\nb\nc", "a\nb\r\nc"},
      {{"--styles", "user id", "account key"},
       "",
       "user id user_id USER_ID user-id UserId userId User Id USER ID",
       "account key account_key ACCOUNT_KEY account-key AccountKey accountKey Account Key ACCOUNT KEY"},
      {{"--styles", "--word", "user_id", "key"}, "", "user_id user_idx USER_ID", "key user_idx KEY"},
      {{"--pairs=map.tsv"}, "cat\tdog\ndog\tcat\n", "cat dog catdog", "dog cat dogcat"},
      {{"--pairs=map.tsv"}, "a\t1\r\nab\t2\r\n# c\tno\r\n", "abc ac", "2c 1c"},
      {{"--pairs=map.tsv"}, "x'00'\tNUL\nx'0d0a'\tx'0a'\ntab\tx'09'\t\n", std::string("a\0b\r\ntab", 8), "aNULb\n\t"},
      {{"--pairs", "map.tsv", "--ignore-case", "--keep-case"}, "teh\tthe\nadn\tand\n", "Teh ADN teh", "The AND the"},
  };
  for (const Case& c : cases) {
    test::TempDir d;
    // The cases of --swap and --styles name no table; for them this file is empty and not used.
    write_file(d / "map.tsv", c.pairs);
    std::vector<std::string> args = {"-p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path(), .input = c.in});
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

// On one worker and on several, each a test of its own.
class PairsRunE2E : public testing::TestWithParam<int> {};
// The parameter is the number of workers that each TEST_P below hands to the program; it also ends
// the name of the test.
INSTANTIATE_TEST_SUITE_P(Workers, PairsRunE2E, testing::Values(1, 4), testing::PrintToStringParamName());

// Enough files in each directory for several workers to share them.
void make_files(const std::string& dir, const std::string& ext, const std::string& content) {
  // Adding 10 gives names of equal length, f10 to f21. The number at the end of the content
  // differs in each file, so content that landed in the wrong file would show.
  for (int i = 0; i < 12; ++i) write_file(dir + "/f" + std::to_string(i + 10) + ext, content + std::to_string(i));
}

TEST_P(PairsRunE2E, SwapExchangesTheStringsInADirectoryAndInATree) {
  for (const bool tree : {false, true}) {
    test::TempDir d;
    make_tree(d / "t");
    make_files(d / "t", ".tex", "red green ");
    make_files(d / "t/sub", ".tex", "green red ");
    write_file(d / "t/none.tex", "blue");
    std::vector<std::string> args = {"-q", "--swap", "*.tex", "red", "green"};
    // Without -s the files in sub must keep "green red"; with it they become "red green".
    if (tree) args.insert(args.begin(), "-s");
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "t", .workers = GetParam()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 12; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(read_file(d / ("t/f" + std::to_string(i + 10) + ".tex")), "green red " + n);
      EXPECT_EQ(read_file(d / ("t/sub/f" + std::to_string(i + 10) + ".tex")), (tree ? "red green " : "green red ") + n);
    }
    // This file holds both strings but does not match *.tex, so it shows that the specification is
    // kept to.
    EXPECT_EQ(read_file(d / "t/a.txt"), "red green\n");
    EXPECT_EQ(read_file(d / "t/none.tex"), "blue");
  }
}

TEST_P(PairsRunE2E, StylesAndATableRenameThroughATreeAndAList) {
  test::TempDir d;
  make_tree(d / "t");
  // The last word, user_idx, only begins with a searched string; --word must leave it alone.
  make_files(d / "t/sub", ".py", "user_id = userId + USER_ID + user_idx ");
  const test::RunResult styles = test::run_kelvrep({"-q", "-s", "--word", "--styles", "*.py", "user id", "account key"},
                                                   {.cwd = d / "t", .workers = GetParam()});
  EXPECT_EQ(styles.status, 0) << styles.err;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(read_file(d / ("t/sub/f" + std::to_string(i + 10) + ".py")),
              "account_key = accountKey + ACCOUNT_KEY + user_idx " + std::to_string(i));
  }
  // The same table from a file, over the files a list names.
  write_file(d / "renames.tsv", "account_key\tk\naccountKey\tK\n");
  std::string list;
  // Every second file is named, f10, f12 and so on to f20, each name closed by a NUL. The others
  // show that files not in the list are left alone.
  for (int i = 0; i < 12; i += 2) list += "sub/f" + std::to_string(i + 10) + ".py" + std::string(1, '\0');
  const test::RunResult table = test::run_kelvrep({"-q", "--files0-from=-", "--pairs=" + (d / "renames.tsv")},
                                                  {.cwd = d / "t", .input = list, .workers = GetParam()});
  EXPECT_EQ(table.status, 0) << table.err;
  for (int i = 0; i < 12; ++i) {
    // ACCOUNT_KEY stays even in the listed files: the table has only the two other spellings, and
    // without --ignore-case it matches them exactly.
    EXPECT_EQ(read_file(d / ("t/sub/f" + std::to_string(i + 10) + ".py")),
              (i % 2 == 0 ? "k = K + ACCOUNT_KEY + user_idx " : "account_key = accountKey + ACCOUNT_KEY + user_idx ") +
                  std::to_string(i));
  }
}

// A table where the selecting, reporting and going-on options meet it:
// the files --include adds and --exclude leaves out, each replacement
// counted in the JSON, a read-only file told and passed over.
TEST_P(PairsRunE2E, ATableMeetsTheFiltersTheJsonAndKeepGoing) {
  test::TempDir d;
  test::make_dir(d / "t");
  write_file(d / "t/a.txt", "red green red\n");
  write_file(d / "t/b.md", "green\n");
  write_file(d / "t/c.txt", "red\n");
  chmod((d / "t/c.txt").c_str(), 0444);
  write_file(d / "t/skip.txt", "red\n");
  write_file(d / "t/d.c", "red\n");
  write_file(d / "map.tsv", "red\tgreen\ngreen\tred\n");
  // The pattern *.txt picks a.txt, c.txt and skip.txt; --include adds b.md, --exclude takes
  // skip.txt away, and d.c matches neither pattern.
  const test::RunResult r =
      test::run_kelvrep({"--json", "--keep-going", "--include=*.md", "--exclude=skip*", "--pairs=../map.tsv", "*.txt"},
                        {.cwd = d / "t", .workers = GetParam()});
  // One failed file is enough for status 1, though --keep-going lets the others be changed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not delete original c.txt! (the file is read-only)\n");
  // The five changes are 3 in a.txt, 1 in b.md and 1 in c.txt: those of a failed file are counted
  // as well, though its content stays. The lines must come in this order on four workers too.
  EXPECT_EQ(r.out,
            "{\"type\":\"file\",\"path\":\"a.txt\",\"result\":\"changed\",\"changes\":3}\n"
            "{\"type\":\"file\",\"path\":\"b.md\",\"result\":\"changed\",\"changes\":1}\n"
            "{\"type\":\"file\",\"path\":\"c.txt\",\"result\":\"failed\",\"changes\":1,"
            "\"message\":\"Could not delete original c.txt! (the file is read-only)\"}\n"
            "{\"type\":\"totals\",\"files\":3,\"changes\":5,\"failed_files\":1,\"failed_directories\":0,"
            "\"status\":1}\n");
  EXPECT_EQ(read_file(d / "t/a.txt"), "green red green\n");
  EXPECT_EQ(read_file(d / "t/b.md"), "red\n");
  EXPECT_EQ(read_file(d / "t/c.txt"), "red\n");
  EXPECT_EQ(read_file(d / "t/skip.txt"), "red\n");
  EXPECT_EQ(read_file(d / "t/d.c"), "red\n");
}

}  // namespace
