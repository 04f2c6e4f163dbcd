// The real binary in pipe mode and on bad command lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <random>

#include "cmdline/texts.h"
#include "support/reference_replace.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::run_kelvrep;

TEST(FilterE2E, LargeInputThroughAPipe) {
  std::mt19937 rng(7);
  std::string in;
  const std::string words[] = {"old", "ol", "o", "folder ", "\n", "\r\n", "\x1a", std::string(1, '\0')};
  while (in.size() < 3 * 1024 * 1024) in += words[rng() % 8] + std::string(rng() % 5, 'x');
  test::RunResult r = run_kelvrep({"-p", "old", "new"}, {.input = in});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == test::reference_replace(in, "old", "new"));
}

TEST(FilterE2E, HexLiteralsPassEveryByte) {
  std::string in;
  for (int i = 0; i < 256; ++i) in += static_cast<char>(i);
  in += "\r\n\r\r\n\n\x1a\r\n";
  test::RunResult r = run_kelvrep({"-p", "x'0d0a'", "x'0a'"}, {.input = in});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == test::reference_replace(in, "\r\n", "\n"));

  r = run_kelvrep({"-p", "X'00FF'", "x''"}, {.input = std::string("a\0\377b\0", 5)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("ab\0", 3));
}

TEST(FilterE2E, UsageAndStatus) {
  test::RunResult r = run_kelvrep({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kelvrep::usage_text);
  EXPECT_EQ(r.out, "");

  r = run_kelvrep({"-?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kelvrep::usage_text);

  r = run_kelvrep({"-p", "", "x"}, {.input = "abc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kelvrep::usage_text);
  EXPECT_EQ(r.out, "");
}

TEST(FilterE2E, FullOutputIsAnError) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  test::RunResult r = run_kelvrep({"-p", "a", "b"}, {.input = "banana", .stdout_fd = full});
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing output file: No space left on device\n");
}

}  // namespace
