#include "platform/flush_ring.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <set>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "support/here.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

using test::here;

#ifndef _WIN32

// The next completion of a flush, past the ring's looks that find none.
bool next_flush(FlushRing& ring, std::uint64_t& tag, SysError& err) {
  do {
    if (!ring.next(tag, err)) return false;
  } while (tag == FlushRing::NOTHING);
  return true;
}

// The system may let go of what a request holds only after its completion
// is seen; what the ring holds must then keep nobody from the file. Once
// the caller has closed the file, while its flush is under way (enough
// data that it takes a while, on a file system with a disk), another
// program finds the file neither locked nor open for writing.
TEST(FlushRing, AFlushHoldsNeitherTheLockNorWriteAccess) {
  const std::unique_ptr<FlushRing> ring = FlushRing::open(4);
  if (ring == nullptr) GTEST_SKIP() << "no io_uring here";
  test::TempDir d;
  const std::string path = d / "f";
  FileHandle f;
  ASSERT_FALSE(create_exclusive(here(), path, f));
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) ASSERT_EQ(write(f.get(), block.data(), block.size()), ssize_t(block.size()));
  ASSERT_FALSE(lock_file(f));
  ASSERT_TRUE(ring->submit(f.get(), 7));
  ASSERT_FALSE(f.close());

  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "still locked";
  EXPECT_EQ(fcntl(other, F_SETLEASE, F_RDLCK), 0) << "still open for writing";
  (void)fcntl(other, F_SETLEASE, F_UNLCK);
  (void)close(other);

  std::uint64_t tag = 0;
  SysError err;
  ASSERT_TRUE(next_flush(*ring, tag, err));
  EXPECT_EQ(tag, 7u);
  EXPECT_FALSE(err);
}

// Flushes handed over together beyond the ring's room: it takes those it
// has room for, from the first, and says how many; each of them completes
// under its own tag, and the ring goes on taking flushes afterwards.
TEST(FlushRing, SendTakesWhatItHasRoomFor) {
  const std::unique_ptr<FlushRing> ring = FlushRing::open(4);
  if (ring == nullptr) GTEST_SKIP() << "no io_uring here";
  test::TempDir d;
  std::vector<FileHandle> files(7);
  std::vector<std::uint64_t> tags;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_FALSE(create_exclusive(here(), d / ("f" + std::to_string(i)), files[i]));
    ASSERT_EQ(write(files[i].get(), "data", 4), 4);
    ASSERT_TRUE(ring->ready(files[i].get(), 10 + i));
    tags.push_back(10 + i);
  }
  ASSERT_EQ(ring->send(tags.data(), 6), 4u);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t tag = 0;
    SysError err;
    ASSERT_TRUE(next_flush(*ring, tag, err));
    EXPECT_FALSE(err);
    seen.insert(tag);
  }
  EXPECT_EQ(seen, (std::set<std::uint64_t>{10, 11, 12, 13}));
  ASSERT_EQ(ring->send(&tags[6], 1), 1u);
  std::uint64_t tag = 0;
  SysError err;
  ASSERT_TRUE(next_flush(*ring, tag, err));
  EXPECT_EQ(tag, 16u);
  EXPECT_FALSE(err);
}

#endif

}  // namespace
}  // namespace kelvrep
