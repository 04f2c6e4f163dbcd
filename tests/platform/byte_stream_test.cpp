// A stream over a file of a known size: a read that stops short at that
// size is the end, with no read more; short anywhere else, it reads on.
// A pipe that nobody closes stands in for the file, so that a read more
// is seen: it finds nothing ready and fails.
#include "platform/byte_stream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <string>

namespace kelvrep {
namespace {

TEST(InStream, AReadShortAtTheExpectedSizeIsTheEnd) {
  struct Case {
    std::uint64_t expected;
    bool writer_closed;
    bool eof, failed;
  } const cases[] = {
      {3, false, true, false},  // short at the size: the end, not asked again
      {2, false, false, true},  // grew past it: read on
      {4, false, false, true},  // shorter than it: read on
      {2, true, true, false},   // read on to the end itself
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const FileHandle reader(fds[0]);
    FileHandle writer(fds[1]);
    ASSERT_EQ(write(writer.get(), "abc", 3), 3);
    if (c.writer_closed) {
      ASSERT_FALSE(writer.close());
    }
    InStream in(reader.get());
    in.expect_size(c.expected);
    char buf[64];
    EXPECT_EQ(in.read(buf, sizeof buf), 3u) << c.expected;
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(in.eof(), c.eof) << c.expected;
    EXPECT_EQ(in.failed(), c.failed) << c.expected;
  }
}

}  // namespace
}  // namespace kelvrep
