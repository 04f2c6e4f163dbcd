#include "engine/process_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

#include "engine/replace_chunk.h"
#include "platform/file_ops.h"
#include "support/reference_replace.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

enum class Source { file, pipe, deferred_file };

// Opens the output only when asked, copying the unchanged prefix the way
// the directory pass does.
struct LateOutput : DeferredOutput {
  int in_fd, out_fd;
  bool opened = false;
  std::uint64_t same = 0;
  LateOutput(int in, int out) : in_fd(in), out_fd(out) {}
  int open(std::uint64_t prefix, OutStream& out) override {
    opened = true;
    same = prefix;
    bool read_side = false;
    if (int rc = copy_prefix(in_fd, out_fd, prefix, read_side); rc != 0) return rc;
    out.set_fd(out_fd);
    return 0;
  }
};

struct PassResult {
  int rc;
  std::string out;
  RunState state;
};

PassResult pass(const std::string& input, const std::string& s, const std::string& r, Source source) {
  test::TempDir dir;
  test::write_file(dir / "out", "");
  int out_fd = open((dir / "out").c_str(), O_WRONLY);
  int in_fd = -1;
  std::thread writer;
  if (source == Source::pipe) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    in_fd = fds[0];
    writer = std::thread([w = fds[1], &input] {
      std::size_t done = 0;
      while (done < input.size()) {
        // Small, uneven writes, so that reads come back short.
        std::size_t n = std::min<std::size_t>(input.size() - done, 1000 + done % 7777);
        ssize_t k = write(w, input.data() + done, n);
        if (k <= 0) break;
        done += static_cast<std::size_t>(k);
      }
      close(w);
    });
  } else {
    test::write_file(dir / "in", input);
    in_fd = open((dir / "in").c_str(), O_RDONLY);
  }
  PassResult res;
  res.state.find = s;
  res.state.repl = r;
  res.state.quiet_mode = true;
  InStream in(in_fd);
  if (source == Source::deferred_file) {
    LateOutput late(in_fd, out_fd);
    OutStream out;
    res.rc = process_stream(in, out, res.state, &late);
    EXPECT_EQ(late.opened, res.state.file_changes > 0);
  } else {
    OutStream out(out_fd);
    res.rc = process_stream(in, out, res.state);
  }
  if (writer.joinable()) writer.join();
  close(in_fd);
  close(out_fd);
  res.out = test::read_file(dir / "out");
  return res;
}

void expect_same_as_reference(const std::string& input, const std::string& s, const std::string& r,
                              Source source) {
  std::uint64_t count = 0;
  const std::string want = test::reference_replace(input, s, r, &count);
  PassResult got = pass(input, s, r, source);
  ASSERT_EQ(got.rc, 0);
  if (source == Source::deferred_file && count == 0) {
    EXPECT_EQ(got.out, "");  // never opened, never written
    return;
  }
  ASSERT_EQ(got.out.size(), want.size()) << "S=" << s << " |R|=" << r.size() << " n=" << input.size();
  ASSERT_TRUE(got.out == want) << "S=" << s << " |R|=" << r.size() << " n=" << input.size();
  EXPECT_EQ(got.state.file_changes, count);
  EXPECT_EQ(got.state.total_changes, count);
}

TEST(ProcessStream, WholeInputCases) {
  struct Case {
    std::string in, s, r, out;
    std::uint64_t changes;
  } cases[] = {
      {"", "ab", "X", "", 0},
      {"aaa", "aa", "B", "Ba", 1},
      {"xxa", "abc", "Z", "xxa", 0},
      {"abcab", "abcabc", "X", "abcab", 0},
      {"abab", "aba", "X", "Xb", 1},
  };
  for (const Case& c : cases) {
    for (Source src : {Source::file, Source::pipe}) {
      PassResult r = pass(c.in, c.s, c.r, src);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.state.file_changes, c.changes);
    }
  }
}

TEST(ProcessStream, OccurrenceAcrossTheFirstChunkEnd) {
  std::string in(CHUNK_SIZE - 2, '.');
  in += "abcd" + std::string(100, '.');
  for (Source src : {Source::file, Source::pipe, Source::deferred_file}) {
    expect_same_as_reference(in, "abcd", "WXYZ!", src);
  }
}

TEST(ProcessStream, CandidateWhereTheOutputBufferIsAlmostFull) {
  // The output fills up to one byte short of a block just as a candidate
  // begins; its output has to be split around the write.
  for (const std::string& r : {std::string("xy"), std::string("XYZW"), std::string()}) {
    std::string in(CHUNK_SIZE - 1, 'z');
    in += "abc" + std::string(CHUNK_SIZE, 'z') + "abcab";
    for (Source src : {Source::file, Source::pipe, Source::deferred_file}) expect_same_as_reference(in, "abc", r, src);
  }
}

TEST(ProcessStream, LongInputWithoutOccurrenceComesOutWhole) {
  std::string in;
  for (std::size_t i = 0; in.size() < 3 * CHUNK_SIZE + 17; ++i) in += static_cast<char>('a' + i % 23);
  expect_same_as_reference(in, "zz", "", Source::pipe);
}

TEST(ProcessStream, AlternatingInputPassesTheLimitManyTimes) {
  std::string in;
  while (in.size() < 5 * CHUNK_SIZE) in += "ab";
  for (Source src : {Source::file, Source::pipe})
    expect_same_as_reference(in, "a", std::string(100, 'R'), src);
}

TEST(ProcessStream, MatchesReferenceOnRandomInputs) {
  std::mt19937 rng(20261221);
  auto pick = [&](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  const std::size_t lengths[] = {0, 1, 7, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1,
                                 2 * CHUNK_SIZE, 3 * CHUNK_SIZE + 5};
  for (int round = 0; round < 80; ++round) {
    // A small alphabet makes partial candidates frequent.
    const std::size_t alphabet = pick(1, 3);
    auto text = [&](std::size_t n) {
      std::string t(n, 'a');
      for (char& c : t) c = static_cast<char>('a' + pick(0, alphabet - 1));
      return t;
    };
    std::size_t n = lengths[static_cast<std::size_t>(round) % std::size(lengths)];
    if (round >= 48) n = pick(0, 4 * CHUNK_SIZE);
    const std::string input = text(n);
    const std::string s = text(pick(1, round % 5 == 0 ? 1023 : 6));
    const std::size_t rlen = round % 3 == 0 ? pick(0, 1023) : pick(0, 3);
    const std::string r = text(rlen);
    const Source sources[] = {Source::file, Source::pipe, Source::deferred_file};
    const Source src = sources[round % 3];
    expect_same_as_reference(input, s, r, src);
  }
}

TEST(ProcessStream, PrintsTheCountUnlessQuiet) {
  test::TempDir dir;
  test::write_file(dir / "in", "one two one");
  int in_fd = open((dir / "in").c_str(), O_RDONLY);
  int out_fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  std::FILE* report = std::tmpfile();
  RunState state;
  state.find = "one";
  state.repl = "1";
  state.out = report;
  state.total_changes = 5;
  InStream in(in_fd);
  OutStream out(out_fd);
  EXPECT_EQ(process_stream(in, out, state), 0);
  EXPECT_EQ(state.total_changes, 7u);
  std::rewind(report);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, report), nullptr);
  EXPECT_STREQ(line, "\tChanged: 2\n");
  std::fclose(report);
  close(in_fd);
  close(out_fd);
}

TEST(ProcessStream, ReportsWriteErrors) {
  test::TempDir dir;
  test::write_file(dir / "in", "hello");
  int in_fd = open((dir / "in").c_str(), O_RDONLY);
  int out_fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(out_fd, 0);
  std::FILE* err = std::tmpfile();
  RunState state;
  state.find = "l";
  state.repl = "L";
  state.quiet_mode = true;
  state.err = err;
  InStream in(in_fd);
  OutStream out(out_fd);
  EXPECT_EQ(process_stream(in, out, state), ENOSPC);
  EXPECT_EQ(state.total_changes, 0u);
  std::rewind(err);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_STREQ(line, "Error writing output file: No space left on device\n");
  std::fclose(err);
  close(in_fd);
  close(out_fd);
}

TEST(ProcessStream, ReportsReadErrors) {
  test::TempDir dir;
  test::make_dir(dir / "d");
  int in_fd = open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY);
  int out_fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  std::FILE* err = std::tmpfile();
  RunState state;
  state.find = "l";
  state.quiet_mode = true;
  state.err = err;
  InStream in(in_fd);
  OutStream out(out_fd);
  EXPECT_EQ(process_stream(in, out, state), EISDIR);
  std::rewind(err);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_STREQ(line, "Error reading input file: Is a directory\n");
  std::fclose(err);
  close(in_fd);
  close(out_fd);
}

}  // namespace
}  // namespace kelvrep
