// The real binary walking directory trees with -s.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>

#include "cmdline/texts.h"
#include "support/report.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::write_file;

// The extra byte is the newline printed after the banner, so the result is the offset at which the
// first directory block starts when a run is not quiet.
std::size_t banner_size() { return kelvrep::banner_text().size() + 1; }

// Joins the heading and the file's line into one string, so a match also proves that nothing is
// printed between them.
std::string dir_block(const std::string& dir, int changes) {
  return test::report::in_directory(dir) + test::report::file("f.txt", changes);
}

// D with D/A, D/A/B and D/C, each holding f.txt with one "old".
struct Tree {
  // Must stay declared before top, whose initializer uses it: members are initialized in
  // declaration order.
  test::TempDir tmp;
  std::string top = test::real_path(tmp / "D");
  Tree() {
    // Parents are listed before their children, so each directory's parent exists by the time it
    // is made.
    for (const char* dir : {"D", "D/A", "D/A/B", "D/C"}) {
      test::make_dir(tmp / dir);
      write_file(tmp / dir + "/f.txt", "old");
    }
  }
};

TEST(TreeE2E, SubdirectoriesBeforeTheirParent) {
  Tree t;
  test::RunResult r = run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = t.top});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Comparing the whole output fixes the order: A/B comes before A, A with everything below it
  // before its sibling C, and D itself last.
  EXPECT_EQ(r.out, kelvrep::banner_text() + "\n" + dir_block(t.top + "/A/B", 1) + dir_block(t.top + "/A", 1) +
                       dir_block(t.top + "/C", 1) + dir_block(t.top, 1) +
                       "\nProcessed 4 file(s) for a total of 4 changes.\n");
  for (const char* f : {"f.txt", "A/f.txt", "A/B/f.txt", "C/f.txt"}) EXPECT_EQ(read_file(t.top + "/" + f), "new");

  // From a file specification with a directory part, and quiet.
  r = run_kelvrep({"-s", "-q", "D/A/*.txt", "new", "newer"}, {.cwd = t.tmp.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(t.top + "/A/B/f.txt"), "newer");
  // C lies beside D/A, not below it, so it keeps what the first run wrote.
  EXPECT_EQ(read_file(t.top + "/C/f.txt"), "new");
}

TEST(TreeE2E, HiddenDottedAndLinkedDirectoriesAreNotEntered) {
  Tree t;
  // One name begins with a dot, one ends with a dot, and "..." is an ordinary name to the system,
  // unlike "." and "..".
  for (const char* dir : {"D/.git", "D/x.", "D/A/..."}) {
    test::make_dir(t.tmp / dir);
    write_file(t.tmp / dir + "/f.txt", "old");
  }
  // A relative target is resolved from the link's own directory, so up leads back to A, and
  // following it would go round through A/B without end.
  ASSERT_EQ(symlink("..", (t.top + "/A/B/up").c_str()), 0);
  test::RunResult r = run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = t.top});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Processed 4 file(s)"), std::string::npos) << r.out;
  for (const char* dir : {"D/.git", "D/x.", "D/A/..."}) EXPECT_EQ(read_file(t.tmp / dir + "/f.txt"), "old");
}

TEST(TreeE2E, APatternBeginningWithADotChangesDotFilesOutsideHiddenDirectories) {
  Tree t;
  test::make_dir(t.top + "/.git");
  for (const char* f : {"/.env", "/A/.env", "/.git/.env"}) write_file(t.top + f, "old");
  // Holds "new" from the start, so only the second run, which searches for "new", has something to
  // change here.
  write_file(t.top + "/A/B/x.env", "new");
  test::RunResult r = run_kelvrep({"-s", "-q", ".env", "old", "new"}, {.cwd = t.top});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(t.top + "/.env"), "new");
  EXPECT_EQ(read_file(t.top + "/A/.env"), "new");
  // The leading dot in the pattern opens up dot files only; a hidden directory stays closed even
  // when it holds a match.
  EXPECT_EQ(read_file(t.top + "/.git/.env"), "old");
  // Other patterns leave dot files alone, as before.
  r = run_kelvrep({"-s", "-q", "*env", "new", "newer"}, {.cwd = t.top});
  EXPECT_EQ(r.status, 0);
  // The first run left "new" here, so "*env" would have turned it into "newer" had it matched.
  EXPECT_EQ(read_file(t.top + "/.env"), "new");
  EXPECT_EQ(read_file(t.top + "/A/B/x.env"), "newer");
}

TEST(TreeE2E, FailureDeepDownStopsTheWalk) {
  // The message names the file by its path from where the run started,
  // which -q leaves as the only word of where it is.
  Tree t;
  write_file(t.top + "/A/B/g.txt", "old", 0444);
  test::RunResult r = run_kelvrep({"-s", "-q", "*.txt", "old", "new"}, {.cwd = t.top});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not delete original A/B/g.txt! (the file is read-only)\n");
  // Puts "old" back in case the first run already changed it; otherwise the later check for "new"
  // could pass without the second run doing anything.
  write_file(t.top + "/A/B/f.txt", "old");
  r = run_kelvrep({"-s", "-q", "D/A/*.txt", "old", "new"}, {.cwd = t.top + "/.."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not delete original D/A/B/g.txt! (the file is read-only)\n");
  EXPECT_EQ(read_file(t.top + "/A/B/f.txt"), "new");
  // A/B is walked first, so the failure there leaves all later directories untouched, while the
  // change already made to A/B/f.txt is not undone.
  for (const char* f : {"A/B/g.txt", "A/f.txt", "C/f.txt", "f.txt"}) EXPECT_EQ(read_file(t.top + "/" + f), "old") << f;
}

TEST(TreeE2E, DirectoryThatCannotBeEntered) {
  Tree t;
  // Without the search bit, A can be listed but not entered.
  chmod((t.top + "/A").c_str(), 0600);
  test::give_away(t.tmp.path());
  // Permission bits do not hold root back, so the refusal needs an ordinary user.
  test::RunResult r = run_kelvrep({"-s", "-q", "*.txt", "old", "new"}, {.cwd = t.top, .unprivileged = true});
  if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not enter directory " + t.top + "/A: Permission denied\n");
  EXPECT_EQ(read_file(t.top + "/C/f.txt"), "old");
  EXPECT_EQ(read_file(t.top + "/f.txt"), "old");
}

// Builds depth levels of directories named name below dir, by descriptor,
// with f.txt holding "old" at the bottom.
void make_deep(const std::string& dir, int depth, const std::string& name) {
  // Each level is made relative to an open descriptor, so no path grows with the depth and
  // PATH_MAX does not limit the tree.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    // Closing the parent once its child has been opened keeps the number of open descriptors
    // constant at any depth.
    close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
  }
  int f = openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(f, "old", 3), 3);
  close(f);
  close(fd);
}

TEST(TreeE2E, HundredLevels) {
  test::TempDir d;
  make_deep(d.path(), 100, "level");
  test::RunResult r = run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Processed 1 file(s) for a total of 1 changes."), std::string::npos);
  std::string bottom = d.path();
  // The levels add 100 * 6 = 600 bytes, short enough for the file to be read back by its path.
  for (int i = 0; i < 100; ++i) bottom += "/level";
  EXPECT_EQ(read_file(bottom + "/f.txt"), "new");
}

TEST(TreeE2E, DeeperThanAPathCanName) {
  test::TempDir d;
  const std::string name(100, 'n');
  make_deep(d.path(), 60, name);
  test::RunResult r = run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string bottom = test::real_path(d.path());
  for (int i = 0; i < 60; ++i) bottom += "/" + name;
  // The levels alone add 60 * 101 = 6060 bytes. Past PATH_MAX the file cannot be opened by its
  // full path, so the test checks the printed output instead.
  EXPECT_GT(bottom.size(), std::size_t{PATH_MAX});
  // Finding the block exactly at this offset shows that nothing is printed for the levels passed
  // on the way down.
  EXPECT_EQ(r.out.find(dir_block(bottom, 1)), banner_size());
}

TEST(TreeE2E, EveryLevelIsNamedFromTheTopDown) {
  // No name is asked of the system below the top, so a tree past PATH_MAX
  // below a directory nobody may read is named all the same.
  test::TempDir d;
  test::make_dir(d / "closed");
  test::make_dir(d / "closed/top");
  const std::string name(100, 'n');
  make_deep(d / "closed/top", 60, name);
  // Mode 0311 leaves search permission, so top can still be reached through closed, but closed
  // cannot be listed to look up names.
  chmod((d / "closed").c_str(), 0311);
  test::give_away(d.path());
  test::RunResult r = run_kelvrep({"-s", "*.txt", "old", "new"}, {.cwd = d / "closed/top", .unprivileged = true});
  if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bottom = test::real_path(d / "closed/top");
  for (int i = 0; i < 60; ++i) bottom += "/" + name;
  EXPECT_EQ(r.out.find(dir_block(bottom, 1)), banner_size());
}

}  // namespace
