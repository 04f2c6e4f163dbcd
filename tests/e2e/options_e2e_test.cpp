// The options that preview a run, list what it changed, and go on past a
// failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

using test::read_file;
using test::write_file;

// Every file below dir with its content, inode and modification time.
std::map<std::string, std::string> state(const std::string& dir) { return test::state_below(dir); }

// A tree with changes in several directories, a file without an
// occurrence, and a read-only file with one, deep down.
void make_tree(const std::string& top) {
  test::Tree t;
  for (int i = 0; i < 12; ++i) t.add("a/f" + std::to_string(i + 10) + ".txt", "old " + std::to_string(i));
  t.add("a/b/x.txt", "an old one");
  t.add("a/b/ro.txt", test::File("old and read-only").mode(0444));
  t.add("c/none.txt", "nothing");
  t.add("top.txt", "old top");
  t.write(top);
}

// On one worker and on several, each a test of its own.
class OptionsE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, OptionsE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(OptionsE2E, ADryRunReportsWhatARunWouldAndChangesNothing) {
  // The same report, failures that can be known included, as the real run
  // gives; no file is touched. Every call that would make, name, rename or
  // flush a file fails here: a dry run that made one would say so.
  const int workers = GetParam();
  test::TempDir d;
  make_tree(d / "t");
  const std::map<std::string, std::string> before = state(d / "t");
  const test::RunResult dry =
      test::run_kelvrep({"--dry-run", "-s", "*.txt", "old", "new"},
                        {.cwd = d / "t",
                         .env = test::fault_env("create:1:EIO;link:1:EIO;rename:1:EIO;fdatasync:1:EIO"),
                         .workers = workers});
  const std::map<std::string, std::string> after = state(d / "t");
  EXPECT_EQ(after, before);
  const test::RunResult real = test::run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = d / "t", .workers = workers});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err, "Could not delete original a/b/ro.txt! (the file is read-only)\n");
  EXPECT_EQ(dry.status, real.status);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(dry.err, real.err);
  EXPECT_EQ(read_file(d / "t/a/b/x.txt"), "an old one") << "the real run stops at ro.txt, before it";
}

TEST(OptionsE2E, TheListHasTheChangedFilesPathsAndNothingElse) {
  for (const bool dry : {false, true}) {
    for (const bool nul : {false, true}) {
      test::TempDir d;
      make_tree(d / "t");
      ASSERT_EQ(chmod((d / "t/a/b/ro.txt").c_str(), 0644), 0);
      std::vector<std::string> args = {"--list", "-s", "t/*.txt", "old", "new"};
      if (nul) args.insert(args.begin(), "--null");
      if (dry) args.insert(args.begin(), "--dry-run");
      const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path()});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::string want;
      for (const char* p : {"t/a/b/ro.txt", "t/a/b/x.txt"}) want += std::string(p) + (nul ? '\0' : '\n');
      for (int i = 0; i < 12; ++i) want += "t/a/f" + std::to_string(i + 10) + ".txt" + (nul ? '\0' : '\n');
      want += std::string("t/top.txt") + (nul ? '\0' : '\n');
      EXPECT_EQ(r.out, want) << dry << nul;
      EXPECT_EQ(read_file(d / "t/top.txt"), dry ? "old top" : "new top");
    }
  }
}

TEST_P(OptionsE2E, KeepGoingTellsEachFailureAndDoesTheRest) {
  // A read-only file and a directory that cannot be entered: without the
  // option the first stops the run; with it both are told, everything else
  // is done, and the status is 1.
  const int workers = GetParam();
  for (const bool keep_going : {false, true}) {
    test::TempDir d;
    make_tree(d / "t");
    test::make_dir(d / "t/a/shut");
    write_file(d / "t/a/shut/s.txt", "old");
    test::give_away(d.path());
    ASSERT_EQ(chmod((d / "t/a/shut").c_str(), 0), 0);
    std::vector<std::string> args = {"-q", "-s", "*.txt", "old", "new"};
    if (keep_going) args.insert(args.begin(), "--keep-going");
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "t", .unprivileged = true, .workers = workers});
    chmod((d / "t/a/shut").c_str(), 0755);
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    const std::string what = keep_going ? "going on" : "stopping";
    EXPECT_EQ(r.status, 1) << what;
    const std::string ro = "Could not delete original a/b/ro.txt! (the file is read-only)\n";
    if (keep_going) {
      EXPECT_NE(r.err.find(ro), std::string::npos) << what << r.err;
      EXPECT_NE(r.err.find("Could not enter directory "), std::string::npos) << what << r.err;
      EXPECT_NE(r.err.find("/t/a/shut: Permission denied\n"), std::string::npos) << what << r.err;
      EXPECT_EQ(read_file(d / "t/a/b/x.txt"), "an new one") << what;
      EXPECT_EQ(read_file(d / "t/a/f21.txt"), "new 11") << what;
      EXPECT_EQ(read_file(d / "t/top.txt"), "new top") << what;
    } else {
      EXPECT_EQ(r.err, ro) << what;
      EXPECT_EQ(read_file(d / "t/top.txt"), "old top") << what;
    }
    EXPECT_EQ(read_file(d / "t/a/b/ro.txt"), "old and read-only") << what;
    EXPECT_EQ(test::temp_files(d / "t/a/b"), std::vector<std::string>{}) << what;
  }
}

TEST_P(OptionsE2E, KeepGoingSaysHowManyFilesFailed) {
  // Read-only files fail; the summary says how many only with the option.
  struct Case {
    int read_only;
    bool keep_going;
    const char* summary;
  } cases[] = {
      {0, true, "Processed 3 file(s) for a total of 3 changes.\n"},
      {1, true, "Processed 3 file(s) for a total of 3 changes; 1 file failed.\n"},
      {2, true, "Processed 3 file(s) for a total of 3 changes; 2 files failed.\n"},
      {1, false, "Processed 2 file(s) for a total of 2 changes.\n"},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.read_only) + (c.keep_going ? " going on" : " stopping");
    test::TempDir d;
    write_file(d / "a.txt", "old");
    for (int i = 0; i < 2; ++i)
      write_file(d / ("r" + std::to_string(i) + ".txt"), "old", i < c.read_only ? 0444 : 0644);
    test::give_away(d.path());
    std::vector<std::string> args = {"*.txt", "old", "new"};
    if (c.keep_going) args.insert(args.begin(), "--keep-going");
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path(), .unprivileged = true, .workers = GetParam()});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    EXPECT_EQ(r.status, c.read_only > 0 ? 1 : 0) << what;
    const std::size_t summary = r.out.rfind("\nProcessed ");
    ASSERT_NE(summary, std::string::npos) << what << r.out;
    EXPECT_EQ(r.out.substr(summary + 1), c.summary) << what;
  }
}

}  // namespace
