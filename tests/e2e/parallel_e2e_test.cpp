// A run on every processor against the same run on one: the same report,
// status and files, byte for byte, on trees where all goes well and where
// a file in the middle fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <random>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

struct Outcome {
  test::RunResult run;
  std::map<std::string, std::string> files;  // path below the top -> mode and content
};

// Everything below dir, by relative path.
void snapshot(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out) {
  for (const std::string& n : test::list_dir(dir)) {
    const std::string path = dir + "/" + n;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      snapshot(path, rel + n + "/", out);
    } else {
      out[rel + n] = std::to_string(st.st_mode & 07777) + ":" + test::read_file(path);
    }
  }
}

// Three directories of files with and without occurrences, small ones and
// ones longer than a read, all from one seed.
void make_tree(const std::string& top, unsigned seed, bool with_failure) {
  std::mt19937 rng(seed);
  test::make_dir(top);
  for (const char* sub : {"", "/a", "/a/deep", "/b"}) {
    const std::string dir = top + sub;
    if (*sub != '\0') test::make_dir(dir);
    for (int i = 0; i < 40; ++i) {
      const std::size_t size = i % 13 == 0 ? 300000 + rng() % 300000 : rng() % 4000;
      std::string body(size, 'x');
      for (char& c : body) c = "olde .\n"[rng() % 7];
      test::write_file(dir + "/f" + std::to_string(i) + ".txt", body, i % 5 == 0 ? 0600 : 0644);
    }
    test::write_file(dir + "/.hidden.txt", "old");
  }
  // Read-only, with an occurrence: in the middle of the walk's order.
  if (with_failure) test::write_file(top + "/a/f20.txt", "an old value", 0444);
}

// Many small directories, empty ones among them, whose files are prepared
// while those before them are renamed.
void make_wide_tree(const std::string& top, unsigned, bool with_failure) {
  test::make_dir(top);
  for (int i = 0; i < 30; ++i) {
    const std::string dir = top + "/d" + std::to_string(i);
    test::make_dir(dir);
    if (i % 7 == 3) test::make_dir(dir + "/inner");
    for (int j = 0; j < i % 4; ++j) {
      test::write_file(dir + "/f" + std::to_string(j) + ".txt", j % 2 == 0 ? "old and old" : "nothing", 0640);
      if (i % 7 == 3) test::write_file(dir + "/inner/g" + std::to_string(j) + ".txt", "old");
    }
  }
  test::write_file(top + "/top.txt", "old");
  if (with_failure) test::write_file(top + "/d22/f0.txt", "an old value", 0444);
}

Outcome run_on(const std::string& top, int processors, const std::vector<std::string>& env = {}) {
  Outcome o;
  o.run = test::run_kelvrep({"-s", "*.txt", "old", "NEW!"}, {.cwd = top, .env = env, .processors = processors});
  snapshot(top, "", o.files);
  return o;
}

TEST(ParallelE2E, EveryProcessorGivesWhatOneGives) {
  for (auto* make : {make_tree, make_wide_tree}) {
    for (bool with_failure : {false, true}) {
      test::TempDir d;
      const std::string top = d / "tree";
      make(top, 7, with_failure);
      const Outcome one = run_on(top, 1);
      ASSERT_EQ(rename(top.c_str(), (d / "one").c_str()), 0);  // the same name for the second run
      make(top, 7, with_failure);
      const Outcome all = run_on(top, 0);
      EXPECT_EQ(all.run.status, one.run.status);
      EXPECT_EQ(all.run.status, with_failure ? 1 : 0);
      EXPECT_EQ(all.run.out, one.run.out);
      EXPECT_EQ(all.run.err, one.run.err);
      ASSERT_EQ(all.files.size(), one.files.size());
      for (const auto& [path, content] : one.files) {
        EXPECT_TRUE(all.files.at(path) == content) << path;
        EXPECT_EQ(path.find(".CTN"), std::string::npos) << "left behind: " << path;
      }
      if (with_failure) {
        const bool wide = make == make_wide_tree;
        EXPECT_EQ(one.run.err, wide ? "Could not delete original f0.txt!\n" : "Could not delete original f20.txt!\n");
        EXPECT_NE(one.files.at(wide ? "d22/f0.txt" : "a/f20.txt").find("old"), std::string::npos);
      }
    }
  }
}

TEST(ParallelE2E, ATreeChangedAheadOfTheRenamesGivesWhatOneGives) {
  // After the first rename, a file appears in a later directory, another
  // goes, and a directory appears: the files made ready ahead from what
  // was there before are not used, and the run is the one-processor run.
  test::TempDir d;
  const std::string top = d / "tree";
  make_wide_tree(top, 0, false);
  const std::string change = "echo old >" + top + "/d21/late.txt && rm " + top + "/d25/f0.txt && mkdir " + top +
                             "/d27/new && echo old >" + top + "/d27/new/n.txt";
  const Outcome one = run_on(top, 1, test::hook_env("rename:1", change));
  ASSERT_EQ(rename(top.c_str(), (d / "one").c_str()), 0);
  make_wide_tree(top, 0, false);
  const Outcome all = run_on(top, 0, test::hook_env("rename:1", change));
  EXPECT_EQ(one.run.status, 0) << one.run.err;
  EXPECT_EQ(all.run.status, 0) << all.run.err;
  EXPECT_EQ(all.run.out, one.run.out);
  EXPECT_EQ(all.run.err, one.run.err);
  EXPECT_NE(one.run.out.find("late.txt"), std::string::npos);
  EXPECT_NE(one.run.out.find("n.txt"), std::string::npos);
  EXPECT_EQ(all.files, one.files);
}

TEST(ParallelE2E, FilesPreparedAheadDoNotTakeWhatTheirTurnNeeds) {
  // So few descriptors that files prepared ahead would use them all: each
  // is done alone then, as on one processor, and nothing fails.
  test::TempDir d;
  for (int i = 0; i < 300; ++i) test::write_file(d / ("f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
  test::RunResult r = test::run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .open_files_limit = 40});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(test::read_file(d / ("f" + std::to_string(i) + ".txt")), "new " + std::to_string(i));
  EXPECT_EQ(test::temp_files(d.path()), std::vector<std::string>{});
}

// The threads the program runs when it renames its first file, in a
// directory of forty files.
int threads_at_first_rename(test::RunOptions o) {
  test::TempDir d;
  const std::string files = d / "files";
  test::make_dir(files);
  for (int i = 0; i < 40; ++i) test::write_file(files + "/f" + std::to_string(i) + ".txt", "old");
  o.cwd = files;
  o.env = test::hook_env("rename:1", "ls /proc/$PPID/task | wc -l >" + d / "threads");
  const test::RunResult r = test::run_kelvrep({"-q", "*.txt", "old", "new"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stoi(test::read_file(d / "threads"));
}

TEST(ParallelE2E, WorkersAskedForRunOnOneProcessor) {
  // Told of four processors while it has one, the program runs as it would
  // on four: a parallel run is tested on any machine.
  EXPECT_EQ(threads_at_first_rename({.processors = 1}), 1);
  EXPECT_GT(threads_at_first_rename({.processors = 1, .workers = 4}), 1);
}

TEST(ParallelE2E, TheNthCallAmongManyWorkersIsOneCall) {
  // The fault library counts the calls of every thread: its hook runs once,
  // whichever thread makes the call.
  test::TempDir d;
  const std::string files = d / "files";
  test::make_dir(files);
  for (int i = 0; i < 400; ++i) test::write_file(files + "/f" + std::to_string(i) + ".txt", "old");
  const test::RunResult r =
      test::run_kelvrep({"-q", "*.txt", "old", "new"},
                        {.cwd = files, .env = test::hook_env("read:500", "echo x >>" + d / "ran"), .workers = 8});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(d / "ran"), "x\n");
  for (int i = 0; i < 400; ++i) EXPECT_EQ(test::read_file(files + "/f" + std::to_string(i) + ".txt"), "new");
}

}  // namespace
