#include "files/flush_queue.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <vector>

#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

#ifndef _WIN32

// Many flushes at once, through the ring and through the threads alike:
// each ticket gives its own file back with its own ending, a failed flush
// among them (a pipe cannot be flushed: EINVAL, from the ring's completion
// as from fdatasync) and one more than the queue takes, flushed at once.
TEST(FlushQueue, EachFlushEndsOnItsOwnTicket) {
  for (const bool ring : {true, false}) {
    test::TempDir d;
    FlushQueue q(8, ring);
    std::vector<FlushQueue::Ticket> tickets;
    std::vector<NativeHandle> raw;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    (void)close(fds[1]);
    for (int i = 0; i < 10; ++i) {
      FileHandle f;
      if (i == 4) {
        f = FileHandle(fds[0]);
      } else {
        ASSERT_FALSE(create_exclusive(d / ("f" + std::to_string(i)), f));
        ASSERT_EQ(write(f.get(), "data", 4), 4);
      }
      raw.push_back(f.get());
      tickets.push_back(q.submit(std::move(f)));
    }
    for (int i = 9; i >= 0; --i) {
      FileHandle back;
      const SysError err = tickets[i].wait(back);
      EXPECT_EQ(err, i == 4 ? SysError(EINVAL) : SysError()) << "ring " << ring << " file " << i;
      EXPECT_EQ(back.get(), raw[i]);
      EXPECT_FALSE(tickets[i].pending());
    }
  }
}

#endif

}  // namespace
}  // namespace kelvrep
