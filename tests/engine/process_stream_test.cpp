/*
 * Runs process_stream over files, pipes, mappings and in-memory sources, and checks the bytes
 * written, the change count and the error a pass ends with. The tests on real descriptors go
 * through pass(), which builds the input in a temporary directory or a pipe, runs one pass and
 * reads the output file back. expect_same_as_reference() wraps it and compares the outcome with
 * test::reference_replace on the same input. The in-memory sources and sinks at the end give
 * control over short reads and failures, which real files do not. Random tests use fixed seeds, so
 * that a failing round can be run again.
 */
#include "engine/process_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <random>
#include <thread>

#include "engine/replace_chunk.h"
#include "engine/write_behind.h"
#include "files/stream_adapters.h"
#include "platform/file_ops.h"
#include "platform/mapped_input.h"
#include "support/reference_replace.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

// mapped_behind: mapped, with the output written by a thread of its own.
enum class Source { file, pipe, deferred_file, mapped, deferred_mapped, mapped_behind };

// Opens the output only when asked, copying the unchanged prefix the way
// the directory pass does.
struct LateOutput : DeferredSink {
  FileHandle in, out;
  OutStream stream;
  // Bound to the stream member, which has to be declared before it. The stream has no handle until
  // open() gives it one.
  OutSink sink{stream};
  bool opened = false;
  LateOutput(int in_fd, int out_fd) : in(in_fd), out(out_fd) {}
  ~LateOutput() override {
    // The caller closes the descriptors.
    (void)in.close();
    (void)out.close();
  }
  ByteSink* open(std::uint64_t prefix) override {
    opened = true;
    bool read_side = false;
    // A true result means that the copy failed, and the null pointer hands that on as an output
    // that could not be made. The stream gets its handle only after the copy, so what it writes
    // comes after the prefix.
    if (copy_prefix(in, out, prefix, read_side)) return nullptr;
    stream.set_handle(out.get());
    return &sink;
  }
};

// What one run of pass() left behind: the result of process_stream and the whole content of the
// output file.
struct Outcome {
  PassError error = PassError::none;
  std::uint64_t changes = 0;
  std::string out;
};

// Runs one replacement of s by r over input, with the source and the kind of output that source
// names. Descriptors and the writer thread are cleaned up here, so callers only compare the
// Outcome.
Outcome pass(const std::string& input, const std::string& s, const std::string& r, Source source, Matching how = {}) {
  test::TempDir dir;
  // Created empty beforehand, because the open() below passes no O_CREAT. A deferred output that
  // is never asked for therefore reads back as an empty string.
  test::write_file(dir / "out", "");
  int out_fd = open((dir / "out").c_str(), O_WRONLY);
  int in_fd = -1;
  std::thread writer;
  if (source == Source::pipe) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    in_fd = fds[0];
    // A pipe holds only a limited amount, so writing a long input from this thread before the pass
    // reads would block forever. The descriptor is captured by value because fds ends with this
    // block; input by reference is fine because the thread is joined before pass() returns.
    writer = std::thread([w = fds[1], &input] {
      std::size_t done = 0;
      // The sizes follow from the position: at 0 it writes 1000 bytes, at 1000 it writes 2000, at
      // 3000 it writes 4000, and at 7000 it writes 8000, unless less is left.
      while (done < input.size()) {
        // Small, uneven writes, so that reads come back short.
        std::size_t n = std::min<std::size_t>(input.size() - done, 1000 + done % 7777);
        ssize_t k = write(w, input.data() + done, n);
        if (k <= 0) break;
        done += static_cast<std::size_t>(k);
      }
      // The reader sees the end of the input only once the write end is closed; without this the
      // pass would wait for more.
      close(w);
    });
  } else {
    test::write_file(dir / "in", input);
    in_fd = open((dir / "in").c_str(), O_RDONLY);
  }
  Outcome res;
  const Replacement repl{.find = s, .repl = r, .matching = how};
  InStream in(in_fd);
  InSource read_src(in);
  // Mapped as the directory pass maps a large file; an empty one cannot be.
  MappedInput mapping;
  MappedSource mapped_src(mapping);
  const bool wants_map =
      source == Source::mapped || source == Source::deferred_mapped || source == Source::mapped_behind;
  // map() is tried only for the mapped sources, and gets a duplicate so that in_fd stays with this
  // function, which closes it below.
  const bool mapped = wants_map && mapping.map(FileHandle(dup(in_fd)), input.size());
  EXPECT_EQ(mapped, wants_map && !input.empty());
  // The cast gives both arms of the conditional the common type ByteSource. An empty input that
  // was to be mapped is read through read_src instead.
  ByteSource& src = mapped ? static_cast<ByteSource&>(mapped_src) : read_src;
  PassResult got;
  if (source == Source::deferred_file || source == Source::deferred_mapped) {
    // LateOutput closes its handles when it goes, so it gets duplicates; in_fd and out_fd are
    // still closed further down.
    LateOutput late(dup(in_fd), dup(out_fd));
    got = process_stream(src, nullptr, repl, &late);
    // The output must be opened exactly when something changed: an unchanged input must not cause
    // an open, and a change must not go without one.
    EXPECT_EQ(late.opened, got.changes > 0);
  } else if (source == Source::mapped_behind) {
    OutStream out(out_fd);
    OutSink sink(out);
    // Declared last and so destroyed first, while the sink it was built on still exists.
    WriteBehind behind(sink);
    got = process_stream(src, &behind, repl);
  } else {
    OutStream out(out_fd);
    OutSink sink(out);
    got = process_stream(src, &sink, repl);
  }
  res.error = got.error;
  res.changes = got.changes;
  // Joined before the read end is closed, since a write to a pipe without a reader raises SIGPIPE.
  if (writer.joinable()) writer.join();
  close(in_fd);
  close(out_fd);
  res.out = test::read_file(dir / "out");
  return res;
}

// Compares error, output and count with the reference. An ASSERT here leaves only this function,
// so a loop in the calling test goes on with its next case.
void expect_same_as_reference(const std::string& input, const std::string& s, const std::string& r, Source source,
                              Matching how = {}) {
  std::uint64_t count = 0;
  const std::string want = test::reference_replace(input, s, r, &count, {how.word, how.ignore_case, how.keep_case});
  Outcome got = pass(input, s, r, source, how);
  ASSERT_EQ(got.error, PassError::none);
  // Without a change a deferred output stays empty, while the reference returns the whole input,
  // so the two cannot be compared.
  if ((source == Source::deferred_file || source == Source::deferred_mapped) && count == 0) {
    EXPECT_EQ(got.out, "");  // never opened, never written
    return;
  }
  ASSERT_EQ(got.out.size(), want.size()) << "S=" << s << " |R|=" << r.size() << " n=" << input.size() << " word "
                                         << how.word << " ignore-case " << how.ignore_case;
  // ASSERT_TRUE on the comparison keeps a failure from printing both strings, which can be several
  // chunks long. The sizes were compared first because they give the more useful message.
  ASSERT_TRUE(got.out == want) << "S=" << s << " |R|=" << r.size() << " n=" << input.size() << " word " << how.word
                               << " ignore-case " << how.ignore_case;
  EXPECT_EQ(got.changes, count);
}

// Inputs that end inside a candidate or overlap with themselves. In "aaa" the match at 0 uses up
// two bytes, so the last 'a' is copied and the result is "Ba". In "xxa" the final 'a' could start
// "abc" and must still come out when the input ends.
TEST(ProcessStream, WholeInputCases) {
  struct Case {
    std::string in, s, r, out;
    std::uint64_t changes;
  } cases[] = {
      {"", "ab", "X", "", 0},        {"aaa", "aa", "B", "Ba", 1},
      {"xxa", "abc", "Z", "xxa", 0}, {"abcab", "abcabc", "X", "abcab", 0},
      {"abab", "aba", "X", "Xb", 1},
  };
  for (const Case& c : cases) {
    for (Source src : {Source::file, Source::pipe}) {
      Outcome r = pass(c.in, c.s, c.r, src);
      EXPECT_EQ(r.error, PassError::none);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.changes, c.changes);
    }
  }
}

TEST(ProcessStream, OccurrenceAcrossTheFirstChunkEnd) {
  // Puts "ab" in the last two bytes of the first chunk and "cd" at the start of the next.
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
    // The 'a' of the first "abc" is the last byte of the first chunk. The input ends in "abcab",
    // so one more match is followed by a start of S that never completes and has to be copied. The
    // replacements are shorter than, longer than and empty against the three bytes of S.
    std::string in(CHUNK_SIZE - 1, 'z');
    in += "abc" + std::string(CHUNK_SIZE, 'z') + "abcab";
    for (Source src : {Source::file, Source::pipe, Source::deferred_file}) expect_same_as_reference(in, "abc", r, src);
  }
}

TEST(ProcessStream, LongInputWithoutOccurrenceComesOutWhole) {
  std::string in;
  // The letters run from 'a' to 'w', so not even the first byte of "zz" occurs. The extra 17 bytes
  // make the last chunk a partial one.
  for (std::size_t i = 0; in.size() < 3 * CHUNK_SIZE + 17; ++i) in += static_cast<char>('a' + i % 23);
  expect_same_as_reference(in, "zz", "", Source::pipe);
}

TEST(ProcessStream, AlternatingInputPassesTheLimitManyTimes) {
  std::string in;
  while (in.size() < 5 * CHUNK_SIZE) in += "ab";
  // Each two bytes of input become 101 bytes of output, so a single chunk of input yields many
  // times its own size and the scan has to stop and resume repeatedly.
  for (Source src : {Source::file, Source::pipe}) expect_same_as_reference(in, "a", std::string(100, 'R'), src);
}

TEST(ProcessStream, MatchesReferenceOnRandomInputs) {
  std::mt19937 rng(20261221);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  // Around the chunks' ends, and around the blocks' ends, which a mapped
  // input is scanned by where it lies.
  const std::size_t lengths[] = {0,
                                 1,
                                 7,
                                 CHUNK_SIZE - 1,
                                 CHUNK_SIZE,
                                 CHUNK_SIZE + 1,
                                 2 * CHUNK_SIZE,
                                 3 * CHUNK_SIZE + 5,
                                 IO_BLOCK - 1,
                                 IO_BLOCK,
                                 IO_BLOCK + 1,
                                 2 * IO_BLOCK + 3};
  for (int round = 0; round < 96; ++round) {
    // A small alphabet makes partial candidates frequent.
    const std::size_t alphabet = pick(1, 3);
    auto text = [&](std::size_t n) {
      std::string t(n, 'a');
      for (char& c : t) c = static_cast<char>('a' + pick(0, alphabet - 1));
      return t;
    };
    // The first 60 rounds go through the fixed lengths five times; later rounds draw a length at
    // random. S may be longer than the input, in which case nothing can match.
    std::size_t n = lengths[static_cast<std::size_t>(round) % std::size(lengths)];
    if (round >= 60) n = pick(0, 4 * CHUNK_SIZE);
    const std::string input = text(n);
    const std::string s = text(pick(1, round % 5 == 0 ? 1023 : 6));
    const std::size_t rlen = round % 3 == 0 ? pick(0, 1023) : pick(0, 3);
    const std::string r = text(rlen);
    const Source sources[] = {
        Source::file,         Source::pipe, Source::deferred_file, Source::mapped, Source::deferred_mapped,
        Source::mapped_behind};
    // Every source meets every length, across the rounds.
    const auto turn = static_cast<std::size_t>(round);
    // There are twelve lengths and six sources, so the round number alone would pair a length with
    // the same source each time. Adding turn / 12 shifts the pairing: length 0 meets file in round
    // 0 and pipe in round 12.
    const Source src = sources[(turn + turn / std::size(lengths)) % std::size(sources)];
    expect_same_as_reference(input, s, r, src);
  }
}

// Every way the options combine (keep_case only with ignore_case).
const Matching OPTION_SETS[] = {
    {true, false, false}, {false, true, false}, {true, true, false}, {false, true, true}, {true, true, true},
};

// Bytes that make matches and rejected word boundaries common: letters of
// both cases, '_', a blank, a punctuation byte and one above 0x7F.
constexpr char MIXED[] = {'a', 'A', 'b', 'B', '_', ' ', '.', '\xC3'};

const Source ALL_SOURCES[] = {
    Source::file, Source::pipe, Source::deferred_file, Source::mapped, Source::deferred_mapped, Source::mapped_behind};

TEST(ProcessStream, OptionsMatchReferenceOnRandomInputs) {
  std::mt19937 rng(20261226);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  const std::size_t lengths[] = {0,
                                 1,
                                 7,
                                 CHUNK_SIZE - 1,
                                 CHUNK_SIZE,
                                 CHUNK_SIZE + 1,
                                 3 * CHUNK_SIZE + 5,
                                 IO_BLOCK - 1,
                                 IO_BLOCK,
                                 IO_BLOCK + 1,
                                 2 * IO_BLOCK + 3};
  for (int round = 0; round < 110; ++round) {
    const auto turn = static_cast<std::size_t>(round);
    // Five option sets against eleven lengths have no common factor, so the first 55 rounds pair
    // each length with each set once.
    const Matching how = OPTION_SETS[turn % std::size(OPTION_SETS)];
    // Takes a prefix of MIXED. With 3 the text holds just a, A and b, so word boundaries exist
    // only at the ends of the input; larger values add the bytes that separate words.
    const std::size_t alphabet = pick(3, std::size(MIXED));
    auto text = [&](std::size_t n) {
      std::string t(n, 'a');
      for (char& c : t) c = MIXED[pick(0, alphabet - 1)];
      return t;
    };
    std::size_t n = lengths[turn % std::size(lengths)];
    if (round >= 66) n = pick(0, 4 * CHUNK_SIZE);
    const std::string input = text(n);
    std::string s = text(pick(1, round % 5 == 0 ? 1023 : 4));
    if (round % 2 == 0 && n > 8) {
      // S is cut from the input and its letters get a random case, so it surely occurs when case
      // is ignored. The start is at most n - 2, so substr, which trims at the end, never returns
      // an empty S.
      s = input.substr(pick(0, n - 2), pick(1, 4));
      for (char& c : s) c = pick(0, 1) != 0 ? test::ref_upper(c) : test::ref_lower(c);
    }
    const std::string r = text(round % 3 == 0 ? pick(0, 1023) : pick(0, 3));
    const Source src = ALL_SOURCES[(turn + turn / std::size(lengths)) % std::size(ALL_SOURCES)];
    expect_same_as_reference(input, s, r, src, how);
  }
}

TEST(ProcessStream, OptionsWithOccurrencesAcrossEveryChunkAndBlockEnd) {
  // Words and near words placed so that one straddles, begins or ends at
  // each end a pass cuts its input at, with every offset around it.
  std::string input(2 * IO_BLOCK + 200, '.');
  std::mt19937 rng(5);
  for (char& c : input) c = MIXED[rng() % std::size(MIXED)];
  const std::string word = " Abc_d aBC_D";
  for (std::size_t end = CHUNK_SIZE; end < input.size(); end += CHUNK_SIZE) {
    // The word is 12 bytes long, so the shift runs from 0 to 13. At the first end it starts one
    // byte before the cut, at the 12th it stops exactly at the cut, and at the 14th it starts
    // right on it.
    const std::size_t at = end - (end / CHUNK_SIZE) % (word.size() + 2);
    input.replace(at, word.size(), word);
  }
  for (const Matching& how : OPTION_SETS) {
    for (const Source src : ALL_SOURCES) {
      expect_same_as_reference(input, "abc_d", "XY_z", src, how);
      // In the placed words "C_D" follows a 'b' or 'B', so the sets with word must leave it alone,
      // while the others delete it.
      expect_same_as_reference(input, "C_D", "", src, how);
    }
  }
}

TEST(ProcessStream, OptionsWorstCases) {
  // Every place an occurrence, every one rejected for its boundaries: the
  // input comes out as it went in.
  const std::string all_a(2 * IO_BLOCK + 3, 'a');
  const Matching word{.word = true}, both{.word = true, .ignore_case = true};
  for (const Source src : {Source::file, Source::pipe, Source::deferred_mapped, Source::mapped}) {
    for (const Matching& how : {word, both}) {
      const Outcome o = pass(all_a, std::string(1023, 'a'), "b", src, how);
      EXPECT_EQ(o.error, PassError::none);
      EXPECT_EQ(o.changes, 0u);
      // With no change the deferred output is never opened, so there is no copy of the input to
      // compare.
      if (src != Source::deferred_mapped) {
        EXPECT_TRUE(o.out == all_a);
      }
    }
    // a...ab over a, any case: nothing, and one at the very end.
    std::string s(1022, 'A');
    s += 'b';
    std::string in = all_a;
    // Overwrites the last 1024 bytes with a blank and S in the opposite case. Without the blank,
    // the 'a' before the match would make it part of a longer word, and the sets with word would
    // find nothing.
    in.replace(in.size() - s.size() - 1, s.size() + 1, " " + std::string(1022, 'a') + "B");
    for (const Matching& how : {Matching{.ignore_case = true}, both}) {
      const Outcome o = pass(in, s, "x", src, how);
      EXPECT_EQ(o.changes, 1u);
      EXPECT_TRUE(o.out == in.substr(0, in.size() - s.size()) + "x") << o.out.size();
    }
  }
  // No letters in S: case does not come into it.
  const std::string punct(IO_BLOCK + 9, '.');
  expect_same_as_reference(punct, "...", "x", Source::file, {false, true, false});
  // The neighbours of each match are dots or the ends of the input, not word bytes, so word
  // rejects none of them.
  expect_same_as_reference(punct, "..", "", Source::pipe, {true, true, true});
}

// What has come so far of a live input: a few bytes at a time, each read
// ending idle.
struct TrickleSource : ByteSource {
  std::string data;
  std::size_t pos = 0, step = 1;
  std::size_t read(unsigned char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, data.size() - pos, step});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    // Cycles the read size through 1, 2, 3, 4, 5 and back to 1, so that reads end at varying
    // places within a candidate.
    step = step % 5 + 1;
    return k;
  }
  bool at_end() const override { return pos == data.size(); }
  bool failed() const override { return false; }
  // Idle as long as data is left, so a short read looks like a pause; once the last byte is handed
  // out, at_end() takes over.
  bool idle() const override { return pos < data.size(); }
};

struct StringSink : ByteSink {
  std::string data;
  void write(const unsigned char* buf, std::size_t n) override { data.append(reinterpret_cast<const char*>(buf), n); }
  bool failed() const override { return false; }
};

TEST(ProcessStream, OptionsOnALiveInput) {
  // A candidate at the end of what has come waits for its next byte, or
  // for the end of the input.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const Matching how = OPTION_SETS[static_cast<std::size_t>(round) % std::size(OPTION_SETS)];
    TrickleSource in;
    in.data.resize(rng() % 3000);
    for (char& c : in.data) c = MIXED[rng() % std::size(MIXED)];
    // The ending " ab" can be accepted as a word only when the input is known to have ended, while
    // the '_' in " ab_" rejects it. As the number of option sets is odd, each set meets both
    // endings.
    in.data += round % 2 == 0 ? " ab" : " ab_";
    StringSink out;
    const PassResult got = process_stream(in, &out, {"aB", "Xy", how});
    std::uint64_t count = 0;
    const std::string want =
        test::reference_replace(in.data, "aB", "Xy", &count, {how.word, how.ignore_case, how.keep_case});
    EXPECT_EQ(got.error, PassError::none);
    EXPECT_EQ(got.changes, count);
    ASSERT_TRUE(out.data == want) << "round " << round;
  }
}

// A source and a sink in memory, to see how a pass ends when either fails.
struct MemorySource : ByteSource {
  std::string data;
  std::size_t pos = 0;
  bool fail_at_end = false;
  std::size_t read(unsigned char* buf, std::size_t n) override {
    const std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
  bool at_end() const override { return pos == data.size(); }
  // Fails only after all the data has been delivered, when at_end() is true as well. A pass must
  // not take that end for a good one.
  bool failed() const override { return fail_at_end && pos == data.size(); }
  SysError error() const override { return failed() ? SysError(5) : SysError(); }
};

struct MemorySink : ByteSink {
  std::string data;
  bool broken = false;
  void write(const unsigned char* buf, std::size_t n) override {
    // write() returns nothing, so a caller learns of the failure from failed() alone.
    if (broken) return;
    data.append(reinterpret_cast<const char*>(buf), n);
  }
  bool failed() const override { return broken; }
  SysError error() const override { return broken ? SysError(28) : SysError(); }
  bool read_failed() const override { return copy_read_failed; }
  bool copy_read_failed = false;  // its copy from the input failed in the reading
};

TEST(ProcessStream, EndsWithTheCountOrTheSideThatFailed) {
  MemorySource in;
  in.data = "one two one";
  MemorySink out;
  PassResult r = process_stream(in, &out, {"one", "1"});
  EXPECT_EQ(r.error, PassError::none);
  EXPECT_EQ(r.changes, 2u);
  EXPECT_EQ(out.data, "1 two 1");

  MemorySource in2;
  in2.data = "hello";
  MemorySink full;
  full.broken = true;
  r = process_stream(in2, &full, {"l", "L"});
  EXPECT_EQ(r.error, PassError::write);
  // The source and the sink carry different error numbers, so the reason shows which side it was
  // taken from.
  EXPECT_EQ(r.reason, SysError(28));

  MemorySource bad;
  bad.data = "hello";
  bad.fail_at_end = true;
  r = process_stream(bad, &out, {"l", "L"});
  EXPECT_EQ(r.error, PassError::read);
  EXPECT_EQ(r.reason, SysError(5));

  // A sink whose copy from the input could not read it: the input failed.
  MemorySource in3;
  in3.data = "hello";
  MemorySink copying;
  copying.broken = true;
  copying.copy_read_failed = true;
  r = process_stream(in3, &copying, {"l", "L"});
  EXPECT_EQ(r.error, PassError::read);
  // The error is counted as a read, but the reason still comes from the sink, since the source
  // itself reports no failure.
  EXPECT_EQ(r.reason, SysError(28));
}

TEST(ProcessStream, DeferredSinkThatCannotBeMade) {
  struct Refuses : DeferredSink {
    ByteSink* open(std::uint64_t) override { return nullptr; }
  } refuses;
  MemorySource in;
  // The only match comes after 100000 unchanged bytes, so the sink is first asked for late in the
  // input, and its refusal has to end the pass with an error of its own.
  in.data = std::string(100000, '.') + "x";
  EXPECT_EQ(process_stream(in, nullptr, {"x", "y"}, &refuses).error, PassError::deferred);
  MemorySource none;
  none.data = std::string(100000, '.');
  EXPECT_EQ(process_stream(none, nullptr, {"x", "y"}, &refuses).error, PassError::none);  // never asked
}

}  // namespace
}  // namespace kelvrep
