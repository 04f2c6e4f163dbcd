#include "files/flush_queue.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/tuning.h"
#include "platform/file_ops.h"
#include "support/here.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

using test::here;

// A ring that flushes nothing itself: it keeps what it is asked for, in
// order, and a flush completes when the test says.
class HeldRing final : public FlushRing {
 public:
  bool ready(NativeHandle, std::uint64_t) override { return true; }
  std::size_t send(const std::uint64_t* tags, std::size_t n) override {
    std::lock_guard<std::mutex> lock(mu_);
    sends_.emplace_back(tags, tags + n);
    cv_.notify_all();
    return n;
  }
  bool wake(std::uint64_t tag) override {
    complete(tag);
    return true;
  }
  bool next(std::uint64_t& tag, SysError& result) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return failed_ || !done_.empty(); });
    if (done_.empty()) return false;
    std::tie(tag, result) = done_.front();
    done_.pop_front();
    return true;
  }

  // From now on the ring itself fails.
  void fail() {
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = true;
    cv_.notify_all();
  }
  void complete(std::uint64_t tag, SysError err = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    done_.emplace_back(tag, err);
    cv_.notify_all();
  }
  // The nth request to the system (from 1), once it is made.
  std::vector<std::uint64_t> sent(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return sends_.size() >= n; })) return {};
    return sends_[n - 1];
  }
  std::size_t sends() {
    std::lock_guard<std::mutex> lock(mu_);
    return sends_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::uint64_t>> sends_;
  std::deque<std::pair<std::uint64_t, SysError>> done_;
  bool failed_ = false;
};

using Tags = std::vector<std::uint64_t>;

// A queue over a HeldRing, and new files handed to it: tickets[i] is the
// flush the queue tells by i, counted from 1 as it counts them.
struct HeldQueue {
  explicit HeldQueue(unsigned depth) : ring(*new HeldRing), queue(depth, std::unique_ptr<FlushRing>(&ring)) {}
  HeldRing& ring;  // the queue's
  FlushQueue queue;
  test::TempDir dir;
  std::vector<FlushQueue::Ticket> tickets = std::vector<FlushQueue::Ticket>(1);
  void submit() {
    FileHandle f;
    ASSERT_FALSE(create_exclusive(here(), dir / ("f" + std::to_string(tickets.size())), f));
    tickets.push_back(queue.submit(std::move(f)));
  }
};

// A file made ready while no flush is under way goes at once, alone; those
// made ready meanwhile wait for it, then go as the next group: the one
// written last alone, whose flush commits the others' blocks too, then
// the rest once it is done. Every file still ends on its own ticket, one
// that failed among them; and somebody who waits for a file whose group
// has not gone sends that group.
TEST(FlushQueue, GroupsGoOneAfterAnother) {
  HeldQueue h(16);
  HeldRing& ring = h.ring;
  auto& tickets = h.tickets;
  h.submit();
  EXPECT_EQ(ring.sent(1), Tags{1});
  h.submit();
  h.submit();
  h.submit();
  EXPECT_EQ(ring.sends(), 1u) << "2 to 4 wait for 1";
  ring.complete(1);
  EXPECT_EQ(ring.sent(2), Tags{4});
  h.submit();
  ring.complete(4);
  EXPECT_EQ(ring.sent(3), (Tags{2, 3}));
  EXPECT_EQ(ring.sent(4), Tags{5});
  ring.complete(3, SysError(EIO));
  ring.complete(2);
  ring.complete(5);
  for (std::uint64_t i = 1; i <= 5; ++i) EXPECT_EQ(tickets[i].wait(), i == 3 ? SysError(EIO) : SysError()) << i;

  h.submit();
  EXPECT_EQ(ring.sent(5), Tags{6});
  h.submit();
  std::thread waiter([&] { EXPECT_FALSE(tickets[7].wait()); });
  EXPECT_EQ(ring.sent(6), Tags{7}) << "sent by its waiter, while 6 is under way";
  ring.complete(7);
  waiter.join();
  ring.complete(6);
  EXPECT_FALSE(tickets[6].wait());
}

// A group goes without waiting for the one under way once it is
// FLUSH_GROUP files, or once the queue is full; past that, a file is
// flushed at once by the thread that hands it over.
TEST(FlushQueue, AFullGroupOrQueueGoesAtOnce) {
  const struct {
    unsigned depth;
    std::size_t gathered;  // the files that make the group go
  } cases[] = {{4, 3}, {2 * tuning::FLUSH_GROUP, tuning::FLUSH_GROUP}};
  for (const auto& c : cases) {
    HeldQueue h(c.depth);
    HeldRing& ring = h.ring;
    for (std::size_t i = 0; i < 1 + c.gathered; ++i) h.submit();
    EXPECT_EQ(ring.sent(2), Tags{1 + c.gathered}) << "depth " << c.depth;
    if (c.depth == 1 + c.gathered) {
      h.submit();  // no room: flushed here
      EXPECT_FALSE(h.tickets.back().wait());
    }
    EXPECT_EQ(ring.sends(), 2u);
    ring.complete(1);
    ring.complete(1 + c.gathered);
    Tags rest;
    for (std::uint64_t i = 2; i <= c.gathered; ++i) rest.push_back(i);
    EXPECT_EQ(ring.sent(3), rest);
    for (const std::uint64_t i : rest) ring.complete(i);
  }
}

// When the ring itself fails, the flushes under way in it fail; those not
// asked of it yet, the rest of a group and the files gathered, are
// flushed by the queue, and their tickets wait for that and tell how it
// ended; later files are flushed by those who hand them over.
TEST(FlushQueue, WhenTheRingFailsWhatItWasNotAskedIsFlushed) {
  HeldQueue h(16);
  HeldRing& ring = h.ring;
  auto& tickets = h.tickets;
  h.submit();
  for (int i = 0; i < 3; ++i) h.submit();
  ring.complete(1);
  ASSERT_EQ(ring.sent(2), Tags{4});  // 2 and 3 follow 4
  h.submit();
  h.submit();  // 5 and 6 gathered
  ring.fail();
  EXPECT_FALSE(tickets[1].wait());
  EXPECT_EQ(tickets[4].wait(), SysError(EIO));
  for (std::size_t i : {2U, 3U, 5U, 6U}) EXPECT_FALSE(tickets[i].wait()) << i;
  h.submit();
  EXPECT_FALSE(tickets[7].wait());
  EXPECT_EQ(ring.sends(), 2u);
}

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
        ASSERT_FALSE(create_exclusive(here(), d / ("f" + std::to_string(i)), f));
        ASSERT_EQ(write(f.get(), "data", 4), 4);
      }
      raw.push_back(f.get());
      tickets.push_back(q.submit(std::move(f)));
    }
    for (std::size_t i = 10; i-- > 0;) {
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
