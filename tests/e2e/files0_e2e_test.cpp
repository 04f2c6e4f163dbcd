// --files0-from: the files a NUL-ended list names, in its order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// '|' stands for NUL.
std::string nul(std::string s) {
  // The swap is done in place on the by-value copy, so the length stays the same: "a|b|" becomes
  // the four bytes a, NUL, b, NUL. A test name that holds '|' itself cannot be written this way.
  for (char& c : s) {
    if (c == '|') c = '\0';
  }
  return s;
}

// The report after the banner.
std::string report(const std::string& out) {
  // The first blank line ends the banner, and adding 2 skips both of its newlines. The later blank
  // line before the totals stays in the result. Output without a blank line comes back whole.
  const std::size_t at = out.find("\n\n");
  return at == std::string::npos ? out : out.substr(at + 2);
}

test::RunResult run_list(const std::string& cwd, const std::string& list, std::vector<std::string> args,
                         test::RunOptions o = {}) {
  // The options are a copy, so whatever the caller put in cwd or input is overwritten here. The
  // list goes in as a std::string, which keeps its NUL bytes.
  o.cwd = cwd;
  o.input = list;
  std::vector<std::string> all = {"--files0-from=-"};
  all.insert(all.end(), args.begin(), args.end());
  return test::run_kelvrep(all, o);
}

TEST(Files0E2E, DoesTheNamesAsWrittenInTheirOrder) {
  test::TempDir d;
  test::make_dir(d / "w");
  test::make_dir(d / "w/sub");
  for (const char* n : {"a.c", "sub/b.c", ".dot", "with space", "new\nline", "sub/*", "untouched"}) {
    write_file(d / ("w/" + std::string(n)), "old old");
  }
  const std::string abs = d / "w/sub/abs";
  write_file(abs, "old");
  // The last name has no NUL; "sub/*" is a name, no pattern.
  const std::string list = nul("sub/b.c|a.c|.dot|with space|new\nline|sub/*|") + abs;
  // The same list is given once on standard input and once as a file, and both must give the same
  // report.
  for (const bool from_file : {false, true}) {
    // The first pass leaves "new new" behind, so the contents are set back; otherwise the second
    // pass would count 0 changes.
    for (const char* n : {"a.c", "sub/b.c", ".dot", "with space", "new\nline", "sub/*"})
      write_file(d / ("w/" + std::string(n)), "old old");
    write_file(abs, "old");
    test::RunResult r;
    if (from_file) {
      write_file(d / "list", list);
      r = test::run_kelvrep({"--files0-from=" + (d / "list"), "old", "new"}, {.cwd = d / "w"});
    } else {
      r = run_list(d / "w", list, {"old", "new"});
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Six files with two occurrences each and the absolute one with a single occurrence make 6 * 2
    // + 1 = 13 changes in 7 files.
    EXPECT_EQ(report(r.out),
              "Processing: sub/b.c\n\tChanged: 2\nProcessing: a.c\n\tChanged: 2\nProcessing: .dot\n\tChanged: 2\n"
              "Processing: with space\n\tChanged: 2\nProcessing: new\nline\n\tChanged: 2\nProcessing: sub/*\n"
              "\tChanged: 2\nProcessing: " +
                  abs + "\n\tChanged: 1\n\nProcessed 7 file(s) for a total of 13 changes.\n");
    for (const char* n : {"a.c", "sub/b.c", ".dot", "with space", "new\nline", "sub/*"}) {
      EXPECT_EQ(read_file(d / ("w/" + std::string(n))), "new new") << n;
    }
    EXPECT_EQ(read_file(abs), "new");
    EXPECT_EQ(read_file(d / "w/untouched"), "old old");
    // Both directories in which files were rewritten must be free of temporary files afterwards.
    EXPECT_EQ(test::temp_files(d / "w"), std::vector<std::string>{});
    EXPECT_EQ(test::temp_files(d / "w/sub"), std::vector<std::string>{});
  }
}

TEST(Files0E2E, ANameGivenTwiceIsDoneOnce) {
  // Done again, the file would grow twice: x to xx to xxxx.
  test::TempDir d;
  test::make_dir(d / "s");
  write_file(d / "a", "x");
  write_file(d / "s/b", "x");
  // Seven spellings lead to two files: five of them to a, two to s/b. The report shows each file
  // once, under the spelling that came first in the list.
  const test::RunResult r =
      run_list(d.path(), nul("a|./a|s/b|s/../a|a|s//b|") + d.path() + "/a", {"x", "xx"}, {.workers = 4});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report(r.out),
            "Processing: a\n\tChanged: 1\nProcessing: s/b\n\tChanged: 1\n\nProcessed 2 file(s) for a total of 2 "
            "changes.\n");
  EXPECT_EQ(read_file(d / "a"), "xx");
  EXPECT_EQ(read_file(d / "s/b"), "xx");
}

TEST(Files0E2E, TheSameNameInAnotherDirectoryIsAnotherFile) {
  // d1/a.txt, d2/a.txt and a.txt: one last name in three directories.
  test::TempDir d;
  test::make_dir(d / "d1");
  test::make_dir(d / "d2");
  for (const char* n : {"d1/a.txt", "d2/a.txt", "a.txt"}) write_file(d / n, "x");
  // This is the counterpart of the test above: leaving out repeats must not go by the last name
  // alone, or two of these three files would be dropped.
  const test::RunResult r = run_list(d.path(), nul("d1/a.txt|d2/a.txt|a.txt|"), {"x", "xx"}, {.workers = 4});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(report(r.out),
            "Processing: d1/a.txt\n\tChanged: 1\nProcessing: d2/a.txt\n\tChanged: 1\nProcessing: a.txt\n\tChanged: "
            "1\n\nProcessed 3 file(s) for a total of 3 changes.\n");
  for (const char* n : {"d1/a.txt", "d2/a.txt", "a.txt"}) EXPECT_EQ(read_file(d / n), "xx") << n;
}

TEST(Files0E2E, WhatIsNoRegularFileIsAFailure) {
  test::TempDir d;
  test::make_dir(d / "dir");
  write_file(d / "target", "old");
  ASSERT_EQ(symlink("target", (d / "link").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so a
  // run that opened it that way would hang.
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
  write_file(d / "dir/f", "old");
  write_file(d / "first", "old");
  write_file(d / "last", "old");
  // Regular files stand at both ends of the list, so it can be seen what is done before the first
  // failure and what after the last one. "dir", "dir/" and "dir/." are one directory, yet each
  // spelling gets its own message.
  const std::string list = nul("first|link|dir|fifo|dir/|dir/.|/dev/null|last|");
  // Without --keep-going the first one stops the run; later files are untouched.
  test::RunResult r = run_list(d.path(), list, {"old", "new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Not a regular file: link\n");
  // The totals are still printed after the stop and cover only the file that was finished.
  EXPECT_EQ(report(r.out), "Processing: first\n\tChanged: 1\n\nProcessed 1 file(s) for a total of 1 changes.\n");
  EXPECT_EQ(read_file(d / "last"), "old");
  // With it, each is told and the run goes on to exit 1 at the end.
  r = run_list(d.path(), list, {"--keep-going", "old", "new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Not a regular file: link\nNot a regular file: dir\nNot a regular file: fifo\nNot a regular file: dir/\n"
            "Not a regular file: dir/.\nNot a regular file: /dev/null\n");
  EXPECT_EQ(read_file(d / "last"), "new");
  EXPECT_EQ(read_file(d / "target"), "old");  // never through the link
  // Naming a directory in the list does not stand for the files in it.
  EXPECT_EQ(read_file(d / "dir/f"), "old");
  // A missing file is told as in a search's run.
  r = run_list(d.path(), nul("nothing-here|"), {"a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not open nothing-here! (No such file or directory)\n");
  // Here the directory part is missing, not the file, so the message names the directory with its
  // slash, where the case above names the file.
  r = run_list(d.path(), nul("no-dir/f|"), {"a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not enter directory no-dir/: No such file or directory\n");
}

TEST(Files0E2E, ABadListStopsAtItsPlace) {
  test::TempDir d;
  for (const char* n : {"a", "b", "c"}) write_file(d / n, "old");
  // In the first two lists the bad name is the second and b follows it, so b must stay "old". The
  // third is a list separated by newlines: up to the first NUL it is one name, "a\nb\n", and the
  // second NUL ends an empty one. Its length of 6 is given because a plain C string would end at
  // the first NUL.
  const struct {
    std::string list;
    const char* err;
  } cases[] = {
      {nul("a||b|"), "kelvrep: name 2 in the list is empty (is it NUL-separated? use find -print0)\n"},
      {nul("a|") + std::string(5000, 'x') + nul("|b"),
       "kelvrep: name 2 in the list is 5,000 bytes; at most 4,095 (is it NUL-separated? use find -print0)\n"},
      {std::string("a\nb\n\0\0", 6),
       "Could not open a\nb\n! (No such file or directory)\n"
       "kelvrep: name 2 in the list is empty (is it NUL-separated? use find -print0)\n"},
  };
  for (const auto& c : cases) {
    // Every case starts from fresh contents, so the check of a after the loop speaks for the last
    // case alone.
    for (const char* n : {"a", "b", "c"}) write_file(d / n, "old");
    // --keep-going or not: what follows a broken list cannot be trusted.
    const test::RunResult r = run_list(d.path(), c.list, {"-q", "--keep-going", "old", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(d / "b"), "old");
  }
  EXPECT_EQ(read_file(d / "a"), "old");  // the lines list named "a\nb\n"
  const test::RunResult r = test::run_kelvrep({"--files0-from=" + (d / "none"), "-q", "old", "new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvrep: could not open the list " + (d / "none") + ": No such file or directory\n");
}

TEST(Files0E2E, DryRunAndListTakeTheNamesAsGiven) {
  test::TempDir d;
  test::make_dir(d / "s");
  write_file(d / "s/a", "old");
  write_file(d / "s/none", "nothing");
  write_file(d / "b", "old");
  // The middle file has no occurrence: the dry run reports it with 0 changes, while --list leaves
  // it out.
  const std::string list = nul("s/a|s/none|./b|");
  test::RunResult r = run_list(d.path(), list, {"--dry-run", "old", "new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(report(r.out),
            "Processing: s/a\n\tChanged: 1\nProcessing: s/none\n\tChanged: 0\nProcessing: ./b\n\tChanged: 1\n\n"
            "Processed 3 file(s) for a total of 2 changes.\n");
  EXPECT_EQ(read_file(d / "s/a"), "old");
  EXPECT_EQ(read_file(d / "b"), "old");
  // The dry run had to come first, as this one really changes the files. With --null each name
  // ends in a NUL and is spelled as in the list, so "./b" keeps its "./", and no banner comes
  // before it.
  r = run_list(d.path(), list, {"--list", "--null", "old", "new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, nul("s/a|./b|"));
  EXPECT_EQ(read_file(d / "s/a"), "new");
}

TEST(Files0E2E, LinksInTheDirectoryPartAreFollowedAsTheShellWould) {
  test::TempDir d;
  test::make_dir(d / "real");
  write_file(d / "real/f", "old");
  ASSERT_EQ(symlink("real", (d / "to").c_str()), 0);
  // Read from real, the target goes up to the top, into real, up again and to the link "to", which
  // is real once more. So to/back/f is the same file as to/f.
  ASSERT_EQ(symlink("../real/../to", (d / "real/back").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d / "loop").c_str()), 0);
  // to/back/f brings no second report, being the file already done. The link loop points to
  // itself, and the system gives up on it with its own error.
  const test::RunResult r = run_list(d.path(), nul("to/f|to/back/f|loop/f|"), {"--keep-going", "old", "new"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report(r.out),
            "Processing: to/f\n\tChanged: 1\n\nProcessed 1 file(s) for a total of 1 changes; 1 file failed.\n");
  EXPECT_EQ(r.err, "Could not enter directory loop/: Too many levels of symbolic links\n");
  EXPECT_EQ(read_file(d / "real/f"), "new");
}

// A directory owned by user 1001 holds a link to another directory.
struct Planted {
  test::TempDir d;
  // The link's owner is set with lchown, since chown would follow the link and change elsewhere.
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  // Giving files to other users needs root, so the caller must check that first.
  Planted(unsigned link_owner) {
    test::make_dir(d / "home");
    test::make_dir(d / "elsewhere");
    write_file(d / "elsewhere/f", "old");
    EXPECT_EQ(chown((d / "home").c_str(), 1001, 1001), 0);
    EXPECT_EQ(symlink("../elsewhere", (d / "home/l").c_str()), 0);
    EXPECT_EQ(lchown((d / "home/l").c_str(), link_owner, link_owner), 0);
  }
};

TEST(Files0E2E, AsRootALinkOfAnotherUserIsFollowedOnlyWhereTheProtectedLinksRuleWould) {
  if (geteuid() != 0) GTEST_SKIP() << "links of other users are made as root";
  // The run is root's and the directory home belongs to 1001. A link is followed when its owner is
  // the running user (0) or the owner of the directory it lies in (1001); 1002 is neither.
  const struct {
    unsigned link_owner;
    bool followed;
  } cases[] = {{1002, false}, {1001, true}, {0, true}};
  for (const auto& c : cases) {
    Planted p(c.link_owner);
    const test::RunResult r = run_list(p.d.path(), nul("home/l/f|"), {"-q", "old", "new"});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(p.d / "elsewhere/f"), "new");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Not followed: home/l/f: the link home/l belongs to another user\n");
      EXPECT_EQ(read_file(p.d / "elsewhere/f"), "old");
    }
  }
}

// On one worker and on several, each a test of its own.
class Files0E2E : public testing::TestWithParam<int> {};
// The prefix makes the suite Workers/Files0E2E, apart from the plain tests above, and the value
// becomes the end of each test's name, 1 or 4.
INSTANTIATE_TEST_SUITE_P(Workers, Files0E2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(Files0E2E, ADirectorySwappedForALinkMidRunLeadsNowhereElse) {
  // While the first file is renamed, its directory becomes another user's
  // link to a directory outside. The file being done is in the directory
  // entered, by its descriptor; the next name's walk meets the link.
  if (geteuid() != 0) GTEST_SKIP() << "the link of another user is made as root";
  const int workers = GetParam();
  test::TempDir d;
  test::make_dir(d / "top");
  test::make_dir(d / "top/d");
  test::make_dir(d / "outside");
  for (const char* n : {"top/d/a", "top/d/b", "outside/a", "outside/b"}) write_file(d / n, "old");
  // The target ../outside is read from top, so it leads to the directory beside it. chown -h
  // changes the link itself and not the directory it points to.
  const std::string swap = "cd '" + (d / "top") + "' && mv d d.real && ln -s ../outside d && chown -h 1002 d";
  const test::RunResult r = run_list(d / "top", nul("d/a|d/b|"), {"-q", "old", "new"},
                                     {.env = test::hook_env("rename:1", swap), .workers = workers});
  EXPECT_EQ(r.status, 1);
  // The link belongs to 1002, while the run and the directory top are root's, so the rule of the
  // test above refuses it.
  EXPECT_EQ(r.err, "Not followed: d/b: the link d belongs to another user\n");
  // a was changed in the directory under its new name, which shows that the path was not walked
  // again to put the file in place.
  EXPECT_EQ(read_file(d / "top/d.real/a"), "new");
  EXPECT_EQ(read_file(d / "top/d.real/b"), "old");
  EXPECT_EQ(read_file(d / "outside/a"), "old");
  EXPECT_EQ(read_file(d / "outside/b"), "old");
  EXPECT_EQ(test::temp_files(d / "top/d.real"), std::vector<std::string>{});
}

}  // namespace
