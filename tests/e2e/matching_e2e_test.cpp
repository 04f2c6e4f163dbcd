// The options that change what counts as an occurrence: whole words only,
// letters of either case, and a replacement that keeps the case.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

TEST(MatchingE2E, PipeCases) {
  struct Case {
    std::vector<std::string> args;
    std::string in, out;
  } cases[] = {
      // A candidate passed over for its boundaries hides none inside it.
      {{"--word", "a a", "X"}, "xa a a", "xa X"},
      {{"--word", "buf_len", "buffer_length"},
       "buf_len buf_len_max (buf_len) xbuf_len\nbuf_len",
       "buffer_length buf_len_max (buffer_length) xbuf_len\nbuffer_length"},
      // Bytes from 0x80 up are word bytes: a UTF-8 letter stays in its word.
      {{"--word", "caf", "X"},
       "caf caf\xc3\xa9 \xc3\xa9"
       "caf",
       "X caf\xc3\xa9 \xc3\xa9"
       "caf"},
      {{"--ignore-case", "teh", "the"}, "teh Teh TEH tEh", "the the the the"},
      {{"--ignore-case", "--keep-case", "teh", "the"}, "teh Teh TEH tEh", "the The THE the"},
      {{"--ignore-case", "--keep-case", "a", "xy"}, "a A", "xy Xy"},
      {{"--ignore-case", "--keep-case", "_id", "_key"}, "_id _Id _ID", "_key _Key _KEY"},
      // The bytes count, written as text or in a hex literal; only ASCII
      // letters are folded.
      {{"--ignore-case", "x'4b656c76696e'", "Kelvyn"}, "kelvin KELVIN Kelvin", "Kelvyn Kelvyn Kelvyn"},
      {{"--ignore-case", "\xc3\xa9", "e"}, "\xc3\xa9 \xc3\x89", "e \xc3\x89"},
      {{"--ignore-case", "[", "("}, "[ {", "( {"},
      {{"--word", "--ignore-case", "--keep-case", "teh", "the"}, "Teh tehx TEH.", "The tehx THE."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "-p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::RunResult r = test::run_kelvrep(args, {.input = c.in});
    EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
}

TEST(MatchingE2E, KeepCaseAloneIsRefused) {
  const test::RunResult r = test::run_kelvrep({"-p", "--keep-case", "teh", "the"}, {.input = "teh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("kelvrep: --keep-case needs --ignore-case\n", 0), 0u) << r.err;
  EXPECT_EQ(r.out.find("the"), std::string::npos);
}

ino_t inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// A C tree where only some files hold the identifier as a word.
void make_c_tree(const std::string& top) {
  for (const char* d : {"", "/lib", "/lib/io"}) test::make_dir(top + d);
  write_file(top + "/main.c", "int buf_len = 1;\nint buf_len_max;\n");
  write_file(top + "/lib/io/read.c", "f(buf_len, BUF_LEN);");
  write_file(top + "/lib/max.c", "buf_len_max + my_buf_len");
  write_file(top + "/lib/notes.txt", "buf_len");
}

// On one worker and on several, each a test of its own.
class MatchingE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, MatchingE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(MatchingE2E, IdentifierRenameAcrossATree) {
  const int workers = GetParam();
  test::TempDir d;
  make_c_tree(d / "t");
  const ino_t untouched = inode(d / "t/lib/max.c");
  const std::vector<std::string> args = {"-s", "--word", "*.c", "buf_len", "buffer_length"};
  // The preview and the list say what the run does, and change nothing.
  std::vector<std::string> dry = {"--dry-run"}, list = {"--dry-run", "--list"};
  dry.insert(dry.end(), args.begin(), args.end());
  list.insert(list.end(), args.begin(), args.end());
  const test::RunResult preview = test::run_kelvrep(dry, {.cwd = d / "t", .workers = workers});
  const test::RunResult listed = test::run_kelvrep(list, {.cwd = d / "t", .workers = workers});
  EXPECT_EQ(read_file(d / "t/main.c"), "int buf_len = 1;\nint buf_len_max;\n");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "lib/io/read.c\nmain.c\n");
  const test::RunResult real = test::run_kelvrep(args, {.cwd = d / "t", .workers = workers});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(preview.out, real.out);
  EXPECT_NE(real.out.find("for a total of 2 changes"), std::string::npos) << real.out;
  EXPECT_EQ(read_file(d / "t/main.c"), "int buffer_length = 1;\nint buf_len_max;\n");
  EXPECT_EQ(read_file(d / "t/lib/io/read.c"), "f(buffer_length, BUF_LEN);");
  EXPECT_EQ(read_file(d / "t/lib/max.c"), "buf_len_max + my_buf_len");
  EXPECT_EQ(inode(d / "t/lib/max.c"), untouched) << "a file without a word occurrence is left as it was";
  EXPECT_EQ(read_file(d / "t/lib/notes.txt"), "buf_len");
}

TEST(MatchingE2E, TypoFixInOneRunWithEveryCase) {
  test::TempDir d;
  write_file(d / "a.txt", "Teh cat saw teh dog. TEH END. tEh? Tehran");
  write_file(d / "b.txt", "nothing here");
  const test::RunResult r =
      test::run_kelvrep({"-q", "--word", "--ignore-case", "--keep-case", "*.txt", "teh", "the"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "a.txt"), "The cat saw the dog. THE END. the? Tehran");
  EXPECT_EQ(read_file(d / "b.txt"), "nothing here");
}

}  // namespace
