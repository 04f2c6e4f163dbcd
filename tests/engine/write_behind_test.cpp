#include "engine/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "engine/process_stream.h"
#include "support/reference_replace.h"

namespace kelvrep {
namespace {

// A mapped input in memory, which may fail once the pass has let go of
// the bytes before fail_from.
struct MemoryMapped : ByteSource {
  std::string data;
  std::uint64_t fail_from = UINT64_MAX;
  std::atomic<std::uint64_t> released{0};
  std::size_t read(unsigned char*, std::size_t) override { return 0; }
  bool at_end() const override { return true; }
  bool failed() const override { return released >= fail_from; }
  const unsigned char* mapped(std::uint64_t& size) override {
    size = data.size();
    return reinterpret_cast<const unsigned char*>(data.data());
  }
  void release(std::uint64_t upto) override { released = upto; }
};

// Takes writes until the nth, which fails, and counts what it was given
// after that. The failing write may be held until the input has failed.
struct CountingSink : ByteSink {
  std::string data;
  int writes = 0, fail_at = 0, after_failure = 0;
  bool broken = false;
  const MemoryMapped* fail_after = nullptr;
  void write(const unsigned char* buf, std::size_t n) override {
    if (broken) {
      ++after_failure;
      return;
    }
    if (++writes == fail_at) {
      while (fail_after != nullptr && !fail_after->failed()) std::this_thread::yield();
      broken = true;
      return;
    }
    data.append(reinterpret_cast<const char*>(buf), n);
  }
  bool failed() const override { return broken; }
};

std::string text(std::mt19937& rng, std::size_t n, char top) {
  std::string t(n, 'a');
  for (char& c : t) c = static_cast<char>('a' + rng() % static_cast<unsigned>(top - 'a' + 1));
  return t;
}

TEST(WriteBehind, GivesTheSameBytesInTheSameOrder) {
  std::mt19937 rng(7);
  // Shrinking, growing and unchanged lengths, over many blocks.
  const struct {
    std::string s, r;
  } cases[] = {{"ab", "X"}, {"a", std::string(20, 'y')}, {"abc", "cba"}, {"zzzz", "never"}};
  for (const auto& c : cases) {
    MemoryMapped in;
    in.data = text(rng, 9 * IO_BLOCK + 123, 'd');
    std::uint64_t count = 0;
    const std::string want = test::reference_replace(in.data, c.s, c.r, &count);
    CountingSink to;
    {
      WriteBehind behind(to);
      const PassResult got = process_stream(in, &behind, {c.s, c.r});
      EXPECT_EQ(got.error, PassError::none) << c.s;
      EXPECT_EQ(got.changes, count) << c.s;
    }
    EXPECT_TRUE(to.data == want) << c.s;
    EXPECT_GT(to.writes, 8) << c.s;
  }
}

TEST(WriteBehind, FailedWriteEndsThePassAndNothingMoreIsWritten) {
  std::mt19937 rng(8);
  for (int fail_at : {1, 2, 5}) {
    MemoryMapped in;
    in.data = text(rng, 12 * IO_BLOCK, 'c');
    CountingSink to;
    to.fail_at = fail_at;
    WriteBehind behind(to);
    EXPECT_EQ(process_stream(in, &behind, {"ab", "X"}).error, PassError::write) << fail_at;
    EXPECT_EQ(to.after_failure, 0) << fail_at;
    EXPECT_TRUE(behind.failed());
  }
}

TEST(WriteBehind, WriteThatFailedBeforeAReadFailureIsTheOneReported) {
  // The first write fails only once the pass has met the input's failure
  // further on, so the pass learns of both at its end. The output came first.
  std::mt19937 rng(9);
  MemoryMapped in;
  in.data = text(rng, 12 * IO_BLOCK, 'c');
  in.fail_from = IO_BLOCK + 1;
  CountingSink to;
  to.fail_at = 1;
  to.fail_after = &in;
  WriteBehind behind(to);
  EXPECT_EQ(process_stream(in, &behind, {"ab", "X"}).error, PassError::write);

  MemoryMapped alone;
  alone.data = in.data;
  alone.fail_from = IO_BLOCK + 1;
  CountingSink fine;
  WriteBehind behind2(fine);
  EXPECT_EQ(process_stream(alone, &behind2, {"ab", "X"}).error, PassError::read);
}

}  // namespace
}  // namespace kelvrep
