// The real binary rewriting the files of one directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmdline/texts.h"
#include "support/report.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::write_file;

// Taken from the program's own text, so a change of the banner's wording needs no change in these
// tests.
const std::string BANNER = kelvrep::banner_text() + "\n";

using test::report::summary;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself and not its target, which the check of link.txt relies on. A
  // failure is recorded but does not stop the test; the caller then gets a struct of zeros.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(FilesE2E, MixedDirectory) {
  test::TempDir d;
  write_file(d / "a.txt", "old and old again");
  write_file(d / "b.txt", "nothing here");
  write_file(d / "c.txt", "#!/bin/sh\necho old\n", 0755);
  write_file(d / "d.txt", "secret old", 0600);
  write_file(d / ".hidden.txt", "old");
  write_file(d / "e.md", "old");
  // The directory and the link below both match "*.txt" by name, yet neither may show up in the
  // report.
  test::make_dir(d / "sub.txt");
  write_file(d / "target", "old");
  ASSERT_EQ(symlink("target", (d / "link.txt").c_str()), 0);
  // Taken before the run, to be compared with the state after it.
  const struct stat before = stat_of(d / "b.txt");

  // Four files are reported, and 2 + 0 + 1 + 1 gives the 4 changes; b.txt counts as a file
  // although nothing in it changes.
  test::RunResult r = run_kelvrep({"*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, BANNER + test::report::file("a.txt", 2) + test::report::file("b.txt", 0) +
                       test::report::file("c.txt", 1) + test::report::file("d.txt", 1) + summary(4, 4));

  EXPECT_EQ(read_file(d / "a.txt"), "new and new again");
  EXPECT_EQ(read_file(d / "c.txt"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(d / "d.txt"), "secret new");
  // A changed file must keep its permissions, whether wider or narrower than the usual 0644. The
  // mask 07777 takes away the file type bits.
  EXPECT_EQ(stat_of(d / "c.txt").st_mode & 07777, 0755u);
  EXPECT_EQ(stat_of(d / "d.txt").st_mode & 07777, 0600u);
  EXPECT_EQ(stat_of(d / "a.txt").st_mode & 07777, 0644u);
  // Untouched: no occurrence, hidden, other pattern, the link and its target.
  const struct stat after = stat_of(d / "b.txt");
  // The same inode shows that b.txt was not replaced by a new file, the same modification time
  // that it was not written in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read_file(d / ".hidden.txt"), "old");
  EXPECT_EQ(read_file(d / "e.md"), "old");
  EXPECT_EQ(read_file(d / "target"), "old");
  EXPECT_TRUE(S_ISLNK(stat_of(d / "link.txt").st_mode));
  // The full listing also shows that no temporary file was left behind.
  EXPECT_EQ(test::list_dir(d.path()), (std::vector<std::string>{".hidden.txt", "a.txt", "b.txt", "c.txt", "d.txt",
                                                                "e.md", "link.txt", "sub.txt", "target"}));
}

TEST(FilesE2E, QuietAndNoMatch) {
  test::TempDir d;
  write_file(d / "a.txt", "abc");
  test::RunResult r = run_kelvrep({"-q", "*.txt", "b", "B"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  // -q silences the banner, the report of each file and the totals.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(d / "a.txt"), "aBc");

  r = run_kelvrep({"*.none", "b", "B"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  // A pattern that finds nothing is no failure: the status is 0 and the totals are printed with
  // zeros.
  EXPECT_EQ(r.out, BANNER + summary(0, 0));
}

TEST(FilesE2E, ReadOnlyFileIsRefusedAndKept) {
  test::TempDir d;
  write_file(d / "a.txt", "old");
  // By name it stands between two writable files, so the test shows both what was done before the
  // refusal and that the run ends there.
  write_file(d / "ro.txt", "old", 0444);
  write_file(d / "z.txt", "old");
  test::RunResult r = run_kelvrep({"*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not delete original ro.txt! (the file is read-only)\n");
  // ro.txt is reported and counted with its change although its content stays as it was; only
  // standard error and the exit status tell of the refusal. z.txt is not reached.
  EXPECT_EQ(r.out, BANNER + "Processing: a.txt\n\tChanged: 1\nProcessing: ro.txt\n\tChanged: 1\n" + summary(2, 2));
  EXPECT_EQ(read_file(d / "a.txt"), "new");
  EXPECT_EQ(read_file(d / "ro.txt"), "old");
  EXPECT_EQ(read_file(d / "z.txt"), "old");
  EXPECT_EQ(test::list_dir(d.path()), (std::vector<std::string>{"a.txt", "ro.txt", "z.txt"}));
}

TEST(FilesE2E, ThirdOfFiveCannotBeOpened) {
  test::TempDir d;
  for (int i = 1; i <= 5; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "old");
  // Mode 0 does not keep root from reading, so the run has to be that of an ordinary user.
  chmod((d / "f3.txt").c_str(), 0);
  test::give_away(d.path());
  test::RunResult r = run_kelvrep({"f*.txt", "old", "new"}, {.cwd = d.path(), .unprivileged = true});
  // This has to come before the other checks, or a binary the user cannot reach would look like a
  // failure of the program.
  if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not open f3.txt! (Permission denied)\n");
  // f3.txt gets no Processing line, because it fails when it is opened. The read-only file above
  // does get one, as its refusal comes later.
  EXPECT_EQ(r.out, BANNER + "Processing: f1.txt\n\tChanged: 1\nProcessing: f2.txt\n\tChanged: 1\n" + summary(2, 2));
  EXPECT_EQ(read_file(d / "f1.txt"), "new");
  EXPECT_EQ(read_file(d / "f2.txt"), "new");
  EXPECT_EQ(read_file(d / "f4.txt"), "old");
  EXPECT_EQ(read_file(d / "f5.txt"), "old");
  EXPECT_EQ(test::list_dir(d.path()).size(), 5u);
}

TEST(FilesE2E, FileWithoutOccurrenceIsOnlyRead) {
  // Not even a temporary file appears: a read-only directory is no obstacle
  // and the directory itself does not change.
  test::TempDir d;
  test::make_dir(d / "ro");
  // "ab" occurs once, in the last two bytes, and "ba" not at all. The two runs therefore read the
  // same content but differ in whether a new file is needed.
  write_file(d / "ro/a.txt", std::string(100000, 'a') + "b");
  chmod((d / "ro").c_str(), 0555);
  // Taken after the chmod and compared only after both runs, so neither the refused one nor the
  // one without a match may touch the directory's modification time.
  const struct stat before = stat_of(d / "ro");
  test::give_away(d.path());
  test::RunResult r = run_kelvrep({"ro/*.txt", "ab", "AB"}, {.cwd = d.path(), .unprivileged = true});
  if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
  EXPECT_EQ(r.status, 1);
  // The occurrence calls for a new file, which the directory's mode 0555 does not allow. The
  // message names the file without its directory.
  EXPECT_EQ(r.err, "Could not create new file a.txt! (Permission denied)\n");
  EXPECT_EQ(read_file(d / "ro/a.txt"), std::string(100000, 'a') + "b");
  r = run_kelvrep({"ro/*.txt", "ba", "BA"}, {.cwd = d.path(), .unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, BANNER + test::report::file("a.txt", 0) + summary(1, 0));
  const struct stat after = stat_of(d / "ro");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(FilesE2E, AFileWithoutAnOccurrenceKeepsItsAccessTime) {
  // Its access time is older than its modification, so that reading it
  // would set it anew (relatime): a run that only reads it leaves it be.
  // Another user, whom the system does not let keep it, still reads it.
  test::TempDir d;
  write_file(d / "b.txt", "nothing here");
  const struct timespec times[2] = {{946684800, 0}, {978307200, 0}};  // 2000, 2001
  // utimensat takes the access time first, then the modification time.
  ASSERT_EQ(utimensat(AT_FDCWD, (d / "b.txt").c_str(), times, 0), 0);
  test::RunResult r = run_kelvrep({"b.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Checked through lstat, which does not touch the access time; reading the file here could set
  // it anew.
  EXPECT_EQ(stat_of(d / "b.txt").st_atim.tv_sec, 946684800);
  // Only root can set up the second half. The first half has been checked by now, so the test
  // returns instead of counting as skipped.
  if (geteuid() != 0) return;
  test::give_away(d.path());
  // Only the file goes back to root, so the ordinary user may read it but is not its owner. That
  // run must still succeed; its effect on the access time is not checked.
  ASSERT_EQ(chown((d / "b.txt").c_str(), 0, 0), 0);
  r = run_kelvrep({"b.txt", "old", "new"}, {.cwd = d.path(), .unprivileged = true});
  if (test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BANNER + test::report::file("b.txt", 0) + summary(1, 0));
}

TEST(FilesE2E, SpecificationWithDirectory) {
  test::TempDir d;
  test::make_dir(d / "docs");
  write_file(d / "docs/a.md", "x");
  write_file(d / "top.md", "x");

  // Four ways to write the same place: absolute, relative, with a backslash, and with a leading
  // "./" and a doubled slash.
  for (std::string spec :
       {d.path() + "/docs/*.md", std::string("docs/*.md"), std::string("docs\\*.md"), std::string("./docs//*.md")}) {
    test::RunResult r = run_kelvrep({"-q", spec, "x", "xy"}, {.cwd = d.path()});
    EXPECT_EQ(r.status, 0) << spec;
    EXPECT_EQ(r.err, "") << spec;
  }
  // Each run turns x into xy, so four runs give x, xy, xyy, xyyy, xyyyy. A spelling that found
  // nothing, or did the file twice, would change the number of y's.
  EXPECT_EQ(read_file(d / "docs/a.md"), "xyyyy");
  EXPECT_EQ(read_file(d / "top.md"), "x");

  test::RunResult r = run_kelvrep({"missing/*.md", "x", "y"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not enter directory missing: No such file or directory\n");
  // A directory that cannot be entered ends the run before any totals, so the banner stands alone.
  EXPECT_EQ(r.out, BANNER);

  r = run_kelvrep({"C:\\docs\\*.md", "x", "y"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not change to drive C: (this system has no drive letters)\n");
  EXPECT_EQ(read_file(d / "top.md"), "x");
}

// A directory named without a pattern finds no file, and says how to
// reach its files; -s NAME looks for files of that name in the tree.
// A run that found no file says so on standard error, naming the
// directory as a tree's In Directory line does; one that found a file,
// changed or not, anywhere in its tree, says nothing more.
TEST(FilesE2E, NoFileMatchingIsTold) {
  test::TempDir d;
  test::make_dir(d / "src");
  test::make_dir(d / "src/sub");
  write_file(d / "src/a.c", "old");
  write_file(d / "src/sub/deep.h", "old");
  // "zzz" is in none of the files, so the cases with an empty message find a file but change
  // nothing. In the expected texts the / binds tighter than the +, so the path is joined first.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"src/*.c", "zzz", "new"}, ""},
      {{"-q", "-s", "deep.h", "zzz", "new"}, ""},
      {{"-q", "-s", "src/deep.h", "zzz", "new"}, ""},
      {{"nonexist.c", "old", "new"}, "kelvrep: no file matches 'nonexist.c' in " + d.path() + "\n"},
      {{"-q", "src/*.h", "old", "new"}, "kelvrep: no file matches '*.h' in " + d / "src" + "\n"},
      {{"-q", "-s", "src/*.txt", "old", "new"}, "kelvrep: no file matches '*.txt' in " + d / "src" + "\n"},
      {{"--dry-run", "-q", d / "src/sub/*.c", "old", "new"},
       "kelvrep: no file matches '*.c' in " + d / "src/sub" + "\n"},
  };
  for (const Case& c : cases) {
    test::RunResult r = run_kelvrep(c.args, {.cwd = d.path()});
    // Finding no file is told but is not an error, so the status stays 0.
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_EQ(read_file(d / "src/a.c"), "old");
}

TEST(FilesE2E, ADirectoryGivenAsTheFileSpecificationIsExplained) {
  test::TempDir d;
  test::make_dir(d / "src");
  test::make_dir(d / "src/sub");
  // A directory whose name is itself a pattern, for the case where "s*" must be taken as a pattern
  // and not as this directory.
  test::make_dir(d / "s*");
  write_file(d / "src/a.c", "old");
  // A file with the same name as the directory src, for the -s run at the end.
  write_file(d / "src/sub/src", "old");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"src", "old", "new"},
       "kelvrep: src is a directory; to change the files in it, give a pattern such as 'src/*'\n"},
      {{"-q", "src/", "old", "new"},
       "kelvrep: src/ is a directory; to change the files in it, give a pattern such as 'src/*'\n"},
      {{"-q", d / "src/sub", "old", "new"},
       "kelvrep: " + d / "src/sub" + " is a directory; to change the files in it, give a pattern such as '" +
           d / "src/sub/*" + "'\n"},
      // Where nothing matches, -q or not, that is told instead.
      {{"-q", "missing", "old", "new"}, "kelvrep: no file matches 'missing' in " + d.path() + "\n"},
      // A pattern, even one that is also a directory's name.
      {{"-q", "s*", "old", "new"}, "kelvrep: no file matches 's*' in " + d.path() + "\n"},
      {{"-s", "-q", "src/sub", "old", "new"}, "kelvrep: no file matches 'sub' in " + d / "src" + "\n"},
  };
  for (const Case& c : cases) {
    test::RunResult r = run_kelvrep(c.args, {.cwd = d.path()});
    // Labelled with the second argument, as the first is often just an option.
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(d / "src/a.c"), "old");
  // This must be checked before the last run below, which does change the file.
  EXPECT_EQ(read_file(d / "src/sub/src"), "old");

  test::RunResult r = run_kelvrep({"src", "old", "new"}, {.cwd = d.path()});
  // The explanation goes to standard error alone; standard output holds the usual banner and
  // totals of zero.
  EXPECT_EQ(r.out, BANNER + summary(0, 0));
  // With -s the same word is a file name to look for in the tree, so src/sub/src is found and the
  // directory src calls for no explanation.
  r = run_kelvrep({"-s", "-q", "src", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(d / "src/sub/src"), "new");
}

TEST(FilesE2E, AwkwardNames) {
  test::TempDir d;
  // A name that looks like an option, one with printf conversions, one with a space, one with a
  // newline and one that is not valid UTF-8. They stand in byte order, which both the report and
  // the directory listing are compared against.
  const std::vector<std::string> names = {"-lead.txt", "100%s%n.txt", "a b.txt", "new\nline.txt", "\xff\xfe.txt"};
  for (const std::string& n : names) write_file(d / n, "old");
  test::RunResult r = run_kelvrep({"*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  std::string want = BANNER;
  for (const std::string& n : names) want += test::report::file(n, 1);
  EXPECT_EQ(r.out, want + summary(5, 5));
  for (const std::string& n : names) EXPECT_EQ(read_file(d / n), "new") << n;
  EXPECT_EQ(test::list_dir(d.path()), names);
}

TEST(FilesE2E, LongestNamesAndSpecifications) {
  test::TempDir d;
  // A name of 255 bytes, the most a directory entry takes.
  const std::string longest(251, 'n');
  write_file(d / (longest + ".txt"), "old");
  test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / (longest + ".txt")), "new");

  // A file specification of 1023 characters works; one more is refused.
  std::string dir;
  // Each level is made before the next one inside it. Four names of 250 and three slashes give a
  // path of 1003 characters.
  for (int i = 0; i < 4; ++i) {
    dir += (i == 0 ? "" : "/") + std::string(250, static_cast<char>('a' + i));
    test::make_dir(d / dir);
  }
  // 1023 - 1003 - 1 for the slash - 4 for ".txt" leaves 15 letters f, so the whole comes to
  // exactly 1023 while no single name goes over 255.
  std::string spec = dir + "/" + std::string(1023 - dir.size() - 1 - 4, 'f') + ".txt";
  ASSERT_EQ(spec.size(), 1023u);
  write_file(d / spec, "old");
  r = run_kelvrep({"-q", spec, "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / spec), "new");
  // The added asterisk makes it 1024. It is argument 2 because -q is counted as the first, and the
  // usage text follows the message.
  r = run_kelvrep({"-q", spec + "*", "new", "newer"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvrep: argument 2 is 1,024 bytes; at most 1,023\n" + std::string(kelvrep::USAGE_TEXT));
  EXPECT_EQ(read_file(d / spec), "new");
}

TEST(FilesE2E, LargeFileAcrossManyChunks) {
  test::TempDir d;
  // The piece is 23 bytes long with two CRLF pairs in it, so 43,479 of them are needed to pass a
  // million bytes.
  std::string content;
  while (content.size() < 1000000) content += "line with \r\n and CRLF\r\n";
  write_file(d / "big.bin", content);
  // The x'...' form gives the bytes in hexadecimal: each CR LF, 0d 0a, becomes a single LF, 0a.
  test::RunResult r = run_kelvrep({"-q", "*.bin", "x'0d0a'", "x'0a'"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  std::string want;
  // The expected content is worked out by a plain walk, apart from the program. At a pair the
  // extra step skips the LF that was just written; at the last byte compare sees one character
  // only and so finds no pair.
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content.compare(i, 2, "\r\n") == 0) {
      want += '\n';
      ++i;
    } else {
      want += content[i];
    }
  }
  // Compared inside EXPECT_TRUE, so that a failure does not print two strings of about a million
  // bytes.
  EXPECT_TRUE(read_file(d / "big.bin") == want);
}

}  // namespace
