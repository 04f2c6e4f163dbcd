// A run on every processor against the same run on one: the same report,
// status and files, byte for byte, on trees where all goes well and where
// a file in the middle fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/tuning.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

struct Outcome {
  test::RunResult run;
  std::map<std::string, std::string> files;  // path below the top -> mode and content
};

// Everything below dir, by relative path: mode and content.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  return test::files_below(dir, [](const std::string& path, const struct stat& st) {
    return std::to_string(st.st_mode & 07777) + ":" + test::read_file(path);
  });
}

// Three directories of files with and without occurrences, small ones and
// ones longer than a read, all from one seed.
void make_tree(const std::string& top, unsigned seed, bool with_failure) {
  std::mt19937 rng(seed);
  test::Tree t;
  for (const char* dir : {"", "a/", "a/deep/", "b/"}) {
    for (int i = 0; i < 40; ++i) {
      const std::size_t size = i % 13 == 0 ? 300000 + rng() % 300000 : rng() % 4000;
      std::string body(size, 'x');
      for (char& c : body) c = "olde .\n"[rng() % 7];
      t.add(dir + ("f" + std::to_string(i) + ".txt"), test::File(body).mode(i % 5 == 0 ? 0600 : 0644));
    }
    t.add(dir + std::string(".hidden.txt"), "old");
  }
  // Read-only, with an occurrence: in the middle of the walk's order.
  if (with_failure) t.add("a/f20.txt", test::File("an old value").mode(0444));
  t.write(top);
}

// Many small directories, empty ones among them, whose files are prepared
// while those before them are renamed.
void make_wide_tree(const std::string& top, unsigned, bool with_failure) {
  test::Tree t;
  for (int i = 0; i < 30; ++i) {
    const std::string dir = "d" + std::to_string(i);
    t.add(dir, test::Dir());
    if (i % 7 == 3) t.add(dir + "/inner", test::Dir());
    for (int j = 0; j < i % 4; ++j) {
      t.add(dir + "/f" + std::to_string(j) + ".txt", test::File(j % 2 == 0 ? "old and old" : "nothing").mode(0640));
      if (i % 7 == 3) t.add(dir + "/inner/g" + std::to_string(j) + ".txt", "old");
    }
  }
  t.add("top.txt", "old");
  if (with_failure) t.add("d22/f0.txt", test::File("an old value").mode(0444));
  t.write(top);
}

// A run over the tree at top on one worker or on several, on any machine.
Outcome run_on(const std::string& top, int workers, const std::vector<std::string>& env = {},
               bool unprivileged = false) {
  Outcome o;
  o.run = test::run_kelvrep({"-s", "*.txt", "old", "NEW!"},
                            {.cwd = top, .unprivileged = unprivileged, .env = env, .workers = workers});
  o.files = snapshot(top);
  return o;
}

void expect_same(const Outcome& one, const Outcome& many, const std::string& what) {
  EXPECT_EQ(many.run.status, one.run.status) << what;
  EXPECT_EQ(many.run.out, one.run.out) << what;
  EXPECT_EQ(many.run.err, one.run.err) << what;
  ASSERT_EQ(many.files.size(), one.files.size()) << what;
  for (const auto& [path, content] : one.files) {
    EXPECT_TRUE(many.files.at(path) == content) << what << ": " << path;
    EXPECT_EQ(path.find(".CTN"), std::string::npos) << what << ": left behind: " << path;
  }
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
      const Outcome many = run_on(top, 4);
      expect_same(one, many, with_failure ? "with a failure" : "without");
      EXPECT_EQ(many.run.status, with_failure ? 1 : 0);
      if (with_failure) {
        const bool wide = make == make_wide_tree;
        EXPECT_EQ(one.run.err, wide ? "Could not delete original d22/f0.txt! (the file is read-only)\n"
                                    : "Could not delete original a/f20.txt! (the file is read-only)\n");
        EXPECT_NE(one.files.at(wide ? "d22/f0.txt" : "a/f20.txt").find("old"), std::string::npos);
      }
    }
  }
}

// d1 holds eight files and d2 one more name of d1/f5.txt, and the top
// one of d1/f2.txt: each name's turn comes after the original it shares
// was replaced under its first name, while this run may still hold it.
void make_linked_tree(const std::string& top) {
  test::Tree t;
  for (int i = 1; i <= 8; ++i) t.add("d1/f" + std::to_string(i) + ".txt", "an old line");
  t.add("d2/x.txt", test::HardLink("d1/f5.txt"));
  t.add("z.txt", test::HardLink("d1/f2.txt"));
  t.write(top);
}

// On one worker and on several, each a test of its own.
class ParallelE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, ParallelE2E, testing::Values(1, 4), testing::PrintToStringParamName());

// Where many workers prepare files ahead: one worker, and eight, each a
// test of its own.
class ParallelE2EManyWorkers : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, ParallelE2EManyWorkers, testing::Values(1, 8), testing::PrintToStringParamName());

TEST_P(ParallelE2E, NamesOfOneFileInSeveralDirectoriesAreEachRewritten) {
  // Each name gets a file of its own with the new content, on any number
  // of workers: the run's own lock on an original it replaced under one
  // name must not refuse the next.
  const int workers = GetParam();
  for (int round = 0; round < 5; ++round) {
    test::TempDir d;
    const std::string top = d / "tree";
    make_linked_tree(top);
    const Outcome o = run_on(top, workers);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.run.err, "");
    for (const auto& [path, content] : o.files) {
      EXPECT_EQ(content, std::to_string(0644) + ":an NEW! line") << path;
    }
    EXPECT_EQ(o.files.size(), 10u);
  }
}

// What goes wrong in a random tree, at a random file.
enum class Trouble { none, read_only, unreadable, locked, tree_changed };

// A random tree: directories down to three levels, some with more files
// than are done in turn, some empty; files small and large, with and
// without occurrences. Returns the relative paths of its files, in no
// order.
std::vector<std::string> make_random_tree(const std::string& top, std::mt19937& rng) {
  // The walk's first directory, whose file is the first renamed.
  test::make_dir(top);
  test::make_dir(top + "/a0");
  test::write_file(top + "/a0/first.txt", "old");
  std::vector<std::string> files = {"a0/first.txt"};
  std::vector<std::string> dirs = {""};
  for (std::size_t i = 0; i < dirs.size() && dirs.size() < 24; ++i) {
    const std::size_t depth = static_cast<std::size_t>(std::count(dirs[i].begin(), dirs[i].end(), '/'));
    const unsigned subdirs = depth < 3 ? rng() % 4 : 0;
    for (unsigned k = 0; k < subdirs; ++k) {
      dirs.push_back(dirs[i] + "s" + std::to_string(rng() % 100) + "/");
      if (test::exists(top + "/" + dirs.back())) {
        dirs.pop_back();
        continue;
      }
      test::make_dir(top + "/" + dirs.back());
    }
  }
  for (const std::string& dir : dirs) {
    const std::size_t count = rng() % 3 == 0 ? 9 + rng() % 12 : rng() % 6;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t size = rng() % 17 == 0 ? 200000 + rng() % 200000 : rng() % 3000;
      std::string body(size, '.');
      for (char& c : body) c = "oldx \n"[rng() % 6];
      const std::string rel = dir + "f" + std::to_string(k) + (rng() % 8 == 0 ? ".dat" : ".txt");
      test::write_file(top + "/" + rel, body, rng() % 4 == 0 ? 0600 : 0644);
      if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".txt") == 0) files.push_back(rel);
    }
  }
  return files;
}

TEST(ParallelE2E, RandomTreesWithFailuresGiveOnSeveralWorkersWhatOneGives) {
  for (unsigned seed = 0; seed < 15; ++seed) {
    const Trouble trouble = static_cast<Trouble>(seed % 5);
    test::TempDir d;
    const std::string top = d / "tree";
    Outcome outcomes[2];
    for (int k = 0; k < 2; ++k) {
      std::mt19937 rng(seed);
      std::vector<std::string> files = make_random_tree(top, rng);
      ASSERT_FALSE(files.empty());
      std::sort(files.begin(), files.end());
      const std::string victim = top + "/" + files[rng() % files.size()];
      test::write_file(victim, "an old value");
      std::vector<std::string> env;
      FILE* lock = nullptr;
      switch (trouble) {
        case Trouble::none: break;
        case Trouble::read_only: ASSERT_EQ(chmod(victim.c_str(), 0444), 0); break;
        case Trouble::unreadable: ASSERT_EQ(chmod(victim.c_str(), 0), 0); break;
        case Trouble::locked:
          // Held by another run for the whole of this one.
          lock = std::fopen(victim.c_str(), "r");
          ASSERT_NE(lock, nullptr);
          ASSERT_EQ(flock(fileno(lock), LOCK_EX | LOCK_NB), 0);
          break;
        case Trouble::tree_changed:
          // After the first rename, the top directory, whose files come
          // last, gains a file and a directory, and loses one: what was
          // prepared of it ahead is not used. (A file changed after it was
          // read ahead is reported as changed; on one worker it is read
          // later, with the change: that is the one way the two differ.)
          env = test::hook_env("rename:1", "cd '" + top + "' && echo old > zlate.txt && mkdir zdir && echo old >" +
                                               " zdir/n.txt && rm -f f0.txt f1.txt");
          break;
      }
      const bool unprivileged = trouble == Trouble::unreadable;
      if (unprivileged) test::give_away(d.path());
      outcomes[k] = run_on(top, k == 0 ? 1 : 4, env, unprivileged);
      if (lock != nullptr) std::fclose(lock);
      if (unprivileged && test::out_of_reach(outcomes[k].run)) {
        GTEST_SKIP() << "out of an ordinary user's reach";
      }
      if (k == 0) {
        ASSERT_EQ(rename(top.c_str(), (d / "one").c_str()), 0);
      }
    }
    const std::string what = "seed " + std::to_string(seed);
    expect_same(outcomes[0], outcomes[1], what);
    EXPECT_EQ(outcomes[0].run.status, trouble == Trouble::none || trouble == Trouble::tree_changed ? 0 : 1)
        << what << outcomes[0].run.err;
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
  const Outcome many = run_on(top, 4, test::hook_env("rename:1", change));
  EXPECT_EQ(one.run.status, 0) << one.run.err;
  expect_same(one, many, "changed");
  EXPECT_NE(one.run.out.find("late.txt"), std::string::npos);
  EXPECT_NE(one.run.out.find("n.txt"), std::string::npos);
}

TEST(ParallelE2E, AFileChangedAfterItWasPreparedIsLeftAsTheOtherProgramMadeIt) {
  // Twelve files of one directory are prepared ahead; after the first
  // rename, when the others are long ready, another program replaces one
  // or writes into it. Its prepared new file must not take its place.
  const struct {
    const char* attack;
    const char* left;
  } cases[] = {{"printf replaced > x && mv x f09.txt", "replaced"}, {"printf written > f09.txt", "written"}};
  for (const auto& c : cases) {
    test::TempDir d;
    for (int i = 100; i < 112; ++i) test::write_file(d / ("f" + std::to_string(i).substr(1) + ".txt"), "old");
    const test::RunResult r = test::run_kelvrep(
        {"-q", "*.txt", "old", "new"},
        {.cwd = d.path(), .env = test::hook_env("rename:1", std::string("sleep 0.3 && ") + c.attack), .workers = 4});
    EXPECT_EQ(r.status, 1) << c.attack;
    EXPECT_EQ(r.err,
              "Did not replace f09.txt: another program changed it while it was being rewritten; it is left as that "
              "program made it\n")
        << c.attack;
    EXPECT_EQ(test::read_file(d / "f09.txt"), c.left) << c.attack;
    EXPECT_EQ(test::read_file(d / "f08.txt"), "new");
    EXPECT_EQ(test::read_file(d / "f10.txt"), "old");
    EXPECT_EQ(test::temp_files(d.path()), std::vector<std::string>{});
  }
}

TEST(ParallelE2E, FilesPreparedAheadDoNotTakeWhatTheirTurnNeeds) {
  // So few descriptors that files prepared ahead would use them all: the
  // run is the one-processor run, down to a limit so tight that even that
  // fails, in the same way.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's own checks need descriptors too (a pipe to test memory).
  const long long limits[] = {12, 40, 70};
#else
  const long long limits[] = {6, 7, 12, 40, 70};
#endif
  for (const long long limit : limits) {
    std::string seen[2];
    for (const int workers : {1, 8}) {
      test::TempDir d;
      for (int i = 0; i < 300; ++i)
        test::write_file(d / ("f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
      test::RunResult r = test::run_kelvrep({"-q", "*.txt", "old", "new"},
                                            {.cwd = d.path(), .open_files_limit = limit, .workers = workers});
      seen[workers == 1 ? 0 : 1] = std::to_string(r.status) + ":" + r.err + ":" + test::read_file(d / "f299.txt");
      if (limit >= 12) {  // below, what the test itself passes on may count
        EXPECT_EQ(r.status, 0) << limit << r.err;
        for (int i = 0; i < 300; ++i)
          EXPECT_EQ(test::read_file(d / ("f" + std::to_string(i) + ".txt")), "new " + std::to_string(i));
      }
      EXPECT_EQ(test::temp_files(d.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(seen[1], seen[0]) << "limit " << limit;
  }
}

TEST_P(ParallelE2EManyWorkers, SlowDirectoryFlushesLeaveAFileInItsTurnWhatItNeeds) {
  // Directories are flushed on other threads, each held open until then,
  // and here every flush is slow, so that they hold the descriptors that
  // files prepared ahead then miss. Such a file, done again in its turn,
  // still gets what it needs, on one processor as on several.
  const int workers = GetParam();
  for (const long long limit : {70LL, 200LL}) {
    test::TempDir d;
    for (int i = 0; i < 100; ++i) {
      const std::string dir = d / ("d" + std::to_string(i));
      test::make_dir(dir);
      for (int j = 0; j < 10; ++j) test::write_file(dir + "/f" + std::to_string(j) + ".txt", "old");
    }
    const test::RunResult r = test::run_kelvrep(
        {"-q", "-s", "*.txt", "old", "new"},
        {.cwd = d.path(), .env = test::fault_env("fsync:0:SLOW"), .open_files_limit = limit, .workers = workers});
    EXPECT_EQ(r.status, 0) << limit << " " << r.err;
    EXPECT_EQ(test::read_file(d / "d99/f9.txt"), "new");
    EXPECT_EQ(test::read_file(d / "d0/f0.txt"), "new");
  }
}

// The threads the program runs when it renames its first file, in a
// directory of that many files: its own, not those the kernel runs for
// its io_uring (iou-wrk), which show among them. Those are told by their
// flags (PF_IO_WORKER, 0x10, the ninth field of stat), not by their name:
// a new one bears the program's name for a moment before its own.
int threads_at_first_rename(test::RunOptions o, int count = 40) {
  test::TempDir d;
  const std::string files = d / "files";
  test::make_dir(files);
  for (int i = 0; i < count; ++i) test::write_file(files + "/f" + std::to_string(i) + ".txt", "old");
  o.cwd = files;
  o.env = test::hook_env(
      "rename:1", "awk 'int($9 / 16) % 2 == 0 { n++ } END { print n }' /proc/$PPID/task/*/stat >" + d / "threads");
  const std::vector<std::string> args = count == 1 ? std::vector<std::string>{"-q", "f0.txt", "old", "new"}
                                                   : std::vector<std::string>{"-q", "*.txt", "old", "new"};
  const test::RunResult r = test::run_kelvrep(args, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return std::stoi(test::read_file(d / "threads"));
}

TEST(ParallelE2E, WorkersAskedForRunOnOneProcessor) {
  // Told of four processors while it has one, the program runs as it would
  // on four: a parallel run is tested on any machine. On one, one worker
  // prepares files while the run waits for their flushes, two threads
  // close and flush for it, and one takes the flushes' completions.
#ifdef KELVREP_HAVE_LIBURING
#ifdef __SANITIZE_THREAD__
  constexpr int SANITIZER = 1;  // ThreadSanitizer's own, once a second thread runs
#else
  constexpr int SANITIZER = 0;
#endif
  EXPECT_EQ(threads_at_first_rename({.processors = 1}), 5 + SANITIZER);
#endif
  EXPECT_GT(threads_at_first_rename({.processors = 1, .workers = 4}), 4);
}

TEST(ParallelE2E, OneFileStartsNoThread) {
  // Neither workers nor flushers for a file named alone, on any number of
  // processors.
  EXPECT_EQ(threads_at_first_rename({.processors = 1}, 1), 1);
  EXPECT_EQ(threads_at_first_rename({.processors = 1, .workers = 4}, 1), 1);
}

TEST(ParallelE2E, TheTableOfDescriptorsIsLargeBeforeTheThreadsRun) {
  // Grown while threads share it, the table holds every open in the
  // process for a grace period: by the first rename, with the workers
  // running, it has not had to grow. Within a limit of 300 open files it
  // is made as large as the limit allows.
  for (const long long limit : {2000LL, 300LL}) {
    test::TempDir d;
    const std::string files = d / "files";
    test::make_dir(files);
    for (int i = 0; i < 40; ++i) test::write_file(files + "/f" + std::to_string(i) + ".txt", "old");
    const test::RunResult r = test::run_kelvrep(
        {"-q", "*.txt", "old", "new"},
        {.cwd = files,
         .env = test::hook_env("rename:1", "awk '/^FDSize:/ { print $2 }' /proc/$PPID/status >" + d / "size"),
         .open_files_limit = limit,
         .workers = 4});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::stoll(test::read_file(d / "size")), std::min(limit, 1024LL)) << "limit " << limit;
  }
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
                        {.cwd = files, .env = test::hook_env("read:300", "echo x >>" + d / "ran"), .workers = 8});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(d / "ran"), "x\n");
  for (int i = 0; i < 400; ++i) EXPECT_EQ(test::read_file(files + "/f" + std::to_string(i) + ".txt"), "new");
}

}  // namespace

namespace {

// Flushes asked for ahead of the renames and failing (every one): each
// changed file fails where a flush done at once fails it, in the report of
// one worker as of several, with and without --keep-going, and nothing
// temporary stays. The fault refuses the program an io_uring, so that its
// threads flush through fdatasync.
TEST(ParallelE2E, FailedFlushesFailTheirFilesInTurn) {
  for (const bool keep_going : {false, true}) {
    std::string seen[3];
    for (int w = 0; w < 3; ++w) {
      test::TempDir d;
      for (int i = 0; i < 30; ++i) {
        test::write_file(d / ("f" + std::to_string(100 + i) + ".txt"),
                         i % 3 == 0 ? "nothing" : "old " + std::to_string(i));
      }
      std::vector<std::string> args{"*.txt", "old", "new"};
      if (keep_going) args.insert(args.begin(), "--keep-going");
      const test::RunResult r =
          test::run_kelvrep(args, {.cwd = d.path(), .env = test::fault_env("fdatasync:0:EIO"), .workers = 1 << w});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Error writing output file f101.txt: Input/output error\n"), std::string::npos) << r.err;
      for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(test::read_file(d / ("f" + std::to_string(100 + i) + ".txt")),
                  i % 3 == 0 ? "nothing" : "old " + std::to_string(i));
      }
      EXPECT_EQ(test::temp_files(d.path()), std::vector<std::string>{});
      seen[w] = r.out + "--\n" + r.err;
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    if (keep_going) {
      EXPECT_NE(seen[0].find("f129.txt"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// Where no file can be made without a name (FUSE, many network file
// systems), a file prepared ahead of its turn cannot be completed and is
// done again in it. The files after it are not prepared ahead over and
// over: each is opened at most once ahead and once in its turn, on one
// processor as on several.
TEST_P(ParallelE2E, FilesThatCannotBeMadeWithoutANameAreNotPreparedAgainAndAgain) {
  const int workers = GetParam();
  test::TempDir d;
  const std::string files = d / "files";
  test::make_dir(files);
  for (int i = 0; i < 40; ++i) test::write_file(files + "/f" + std::to_string(100 + i) + ".txt", "old");
  std::vector<std::string> env = test::hook_env("open:3:f139.txt", "echo x >>" + d / "again");
  env.push_back("KELVREP_FAULT=create:0:ENOTSUP:(unnamed)");
  const test::RunResult r =
      test::run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = files, .env = env, .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(test::exists(d / "again")) << "f139.txt opened three times";
  for (int i = 0; i < 40; ++i) EXPECT_EQ(test::read_file(files + "/f" + std::to_string(100 + i) + ".txt"), "new");
  EXPECT_EQ(test::temp_files(files), std::vector<std::string>{});
}

}  // namespace

namespace {

// How many flushes the run asked of fdatasync, with the fault given, in a
// tree of two directories of 200 files that all change.
long fdatasync_calls(const std::string& dir, const std::string& fault, int workers) {
  const std::string counts = dir + "/../counts";
  std::vector<std::string> env = test::fault_env(fault);
  env.push_back("KELVREP_COUNT_FILE=" + counts);
  const auto name = [&](const char* sub, int i) { return dir + "/" + sub + "/f" + std::to_string(100 + i) + ".txt"; };
  for (const char* sub : {"a", "b"}) {
    test::make_dir(dir + "/" + sub);
    for (int i = 0; i < 200; ++i) test::write_file(name(sub, i), "old");
  }
  const test::RunResult r =
      test::run_kelvrep({"-q", "-s", "*.txt", "old", "new"}, {.cwd = dir, .env = env, .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* sub : {"a", "b"}) {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(test::read_file(name(sub, i)), "new");
  }
  std::ifstream in(counts);
  std::string word;
  long copies = 0, copied = 0, calls = -1;
  in >> word >> copies >> copied >> word >> calls;
  return calls;
}

// The flushes of a submission the ring did not take (one file's, or one
// group's, at most FLUSH_GROUP) are done at once by the thread that asked,
// and the ring goes on taking the others: the requests left in it go as
// ones that do nothing. Were they flushes, their completions would be
// counted as well as the flushes done at once, the count of those under
// way would wrap, and every later file would be flushed at once, one after
// the other.
TEST_P(ParallelE2E, AFlushTheRingRefusedIsDoneOnceAndTheRingGoesOn) {
  const int workers = GetParam();
  test::TempDir d;
  test::make_dir(d / "plain");
  test::make_dir(d / "refused");
  const long plain = fdatasync_calls(d / "plain", "", workers);
  const long refused = fdatasync_calls(d / "refused", "uring_submit:3:EBUSY", workers);
  ASSERT_GE(plain, 0);
  EXPECT_LE(refused, plain + static_cast<long>(kelvrep::tuning::FLUSH_GROUP));
}

// A ring that refuses every submission, the wake that ends the thread
// taking its completions included: every file is flushed by the thread
// that asks, and the run still ends.
TEST_P(ParallelE2E, ARingThatRefusesEverythingStillEndsTheRun) {
  const int workers = GetParam();
  test::TempDir d;
  test::make_dir(d / "refused");
  EXPECT_GE(fdatasync_calls(d / "refused", "uring_submit:0:EBUSY", workers), 400);
}

// Five directories of forty files, lines to be joined in each, some
// beside files without a change.
void make_joined_tree(const std::string& top) {
  test::Tree t;
  for (const char* dir : {"", "a/", "a/deep/", "b/", "c/"}) {
    for (int i = 0; i < 40; ++i) {
      t.add(dir + ("f" + std::to_string(i) + ".txt"), i % 3 == 0 ? "nothing here\n" : "first\nold\nlast\nold");
    }
  }
  t.write(top);
}

// Many short runs on several workers, each of a tree's files prepared and
// done ahead of its turn, where a race among the threads (or between them
// and those that start or end with the run) shows once in a while only:
// dry runs, diffs and runs that back files up, each as it is on one
// worker. A crash gives 128 and its signal.
TEST(ParallelE2E, ManyShortRunsOnSeveralWorkersEachGiveWhatOneGives) {
  struct Kind {
    const char* what;
    std::vector<std::string> options;
    bool changes;
  } kinds[] = {{"dry run", {"--dry-run"}, false}, {"diff", {"--diff"}, false}, {"backup", {"--backup"}, true}};
  test::TempDir d;
  const std::string top = d / "tree";
  bool changed = true;  // the tree is to be made again
  const auto run_kind = [&](const Kind& k, int workers) {
    if (changed) {
      if (std::system(("rm -rf '" + top + "'").c_str()) != 0) ADD_FAILURE() << "rm -rf " << top;
      make_joined_tree(top);
    }
    changed = k.changes;
    std::vector<std::string> args = k.options;
    for (const char* a : {"-s", "*.txt", "x'0a6f6c64'", "x'20'"}) args.emplace_back(a);
    Outcome o;
    o.run = test::run_kelvrep(args, {.cwd = top, .workers = workers});
    o.files = snapshot(top);
    return o;
  };
  std::vector<Outcome> one;
  for (const Kind& k : kinds) one.push_back(run_kind(k, 1));
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    ASSERT_EQ(one[i].run.status, 0) << kinds[i].what << one[i].run.err;
    ASSERT_EQ(one[i].run.err, "") << kinds[i].what;
  }
  for (int n = 0; n < 30; ++n) {
    const std::size_t i = static_cast<std::size_t>(n) % std::size(kinds);
    const Outcome many = run_kind(kinds[i], 4);
    expect_same(one[i], many, std::string(kinds[i].what) + ", run " + std::to_string(n));
    if (HasFailure()) return;
  }
}

}  // namespace
