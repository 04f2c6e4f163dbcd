// The real binary in pipe mode and on bad command lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <random>

#include "cmdline/texts.h"
#include "support/reference_replace.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::run_kelvrep;

TEST(FilterE2E, LargeInputThroughAPipe) {
  // The fixed seed gives the same input on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string in;
  // "ol" and "o" are near misses, while "folder " holds a match inside a word and becomes "fnewer
  // ". The NUL needs the count constructor, since a plain "\0" literal would make an empty string.
  const std::string words[] = {"old", "ol", "o", "folder ", "\n", "\r\n", "\x1a", std::string(1, '\0')};
  while (in.size() < 3 * 1024 * 1024) in += words[rng() % 8] + std::string(rng() % 5, 'x');
  test::RunResult r = run_kelvrep({"-p", "old", "new"}, {.input = in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of text.
  EXPECT_TRUE(r.out == test::reference_replace(in, "old", "new"));
}

TEST(FilterE2E, LargeFileAsStandardInputFromWhereverItStands) {
  // A large file given as standard input is read where it lies: from the
  // start, or, when a command before has read some of it, from there; and
  // afterwards nothing of it is left to read, as after any filter.
  std::mt19937 rng(9);
  std::string in;
  const std::string words[] = {"old", "ol", "o", "folder ", "\n", "\r\n"};
  while (in.size() < 9 * 1024 * 1024) in += words[rng() % 6] + std::string(rng() % 9, 'x');
  test::TempDir d;
  test::write_file(d / "in", in);
  const std::string bin = test::kelvrep_binary();
  // The parentheses share one open of in, and so one file offset: head moves it to 100, the filter
  // starts there, and the last head counts what remains.
  const std::string script = "cd " + d.path() + " && " + bin + " -p old new < in > whole && (head -c 100 >/dev/null; " +
                             bin + " -p old new > rest; head -c 1 | wc -c > left) < in";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_TRUE(test::read_file(d / "whole") == test::reference_replace(in, "old", "new"));
  // An "old" cut in two by byte 100 is no match here, so the reference gets the shortened input
  // too.
  EXPECT_TRUE(test::read_file(d / "rest") == test::reference_replace(in.substr(100), "old", "new"));
  EXPECT_EQ(test::read_file(d / "left"), "0\n");
}

TEST(FilterE2E, HexLiteralsPassEveryByte) {
  std::string in;
  for (int i = 0; i < 256; ++i) in += static_cast<char>(i);
  in += "\r\n\r\r\n\n\x1a\r\n";
  // The tail's \r\r\n becomes \r\n: the pair this forms in the output is not searched again.
  test::RunResult r = run_kelvrep({"-p", "x'0d0a'", "x'0a'"}, {.input = in});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == test::reference_replace(in, "\r\n", "\n"));

  // The explicit length keeps the last NUL. The pair 00 FF is deleted, but that NUL has no FF
  // after it and stays, leaving three bytes.
  r = run_kelvrep({"-p", "X'00FF'", "x''"}, {.input = std::string("a\0\377b\0", 5)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ab\0", 3));
}

TEST(FilterE2E, UsageAndStatus) {
  test::RunResult r = run_kelvrep({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvrep: the file specification, the search string and the replacement string are missing\n" +
                       std::string(kelvrep::USAGE_TEXT));
  EXPECT_EQ(r.out, "");

  // Usage that was asked for ends with status 0, yet still goes to standard error.
  r = run_kelvrep({"-?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kelvrep::USAGE_TEXT);

  r = run_kelvrep({"-p", "", "x"}, {.input = "abc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kelvrep: the search string is empty\n" + std::string(kelvrep::USAGE_TEXT));
  EXPECT_EQ(r.out, "");
}

TEST(FilterE2E, FullOutputIsAnError) {
  // Writes to /dev/full fail with ENOSPC, which stands in for a full disk.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  test::RunResult r = run_kelvrep({"-p", "a", "b"}, {.input = "banana", .stdout_fd = full});
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing standard output: No space left on device\n");
}

}  // namespace
