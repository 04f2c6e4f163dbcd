#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/flush_ring.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The flushes of new files' data, asked for as soon as each file is
// written and waited for just before its rename. So many are under way
// at once, whatever the number of processors, and the journal commits
// them in groups rather than one a file. They go to an io_uring where
// the system has one, from whichever thread asks, and one thread takes
// their completions; elsewhere, and where a ring is refused, threads of
// its own flush them. Nothing starts before the first flush is asked for.
//
// Through the ring they go in groups. Of the files of a group, the one
// written last is flushed first, alone: its flush commits the journal's
// transaction that holds the blocks of the others too, so that their own
// flushes, asked for once it is done, find their work done and return at
// once, without a commit or a wait each. A file made ready while no group
// is under way goes at once, as a group of its own; those made ready
// while one is gather, and go as the next group once its first flush is
// done, or sooner when they are FLUSH_GROUP files, when the queue is
// full, or when somebody waits for one of them. Every file still has a
// flush of its own, and its ticket tells how that one ended.
class FlushQueue {
 public:
  // At most depth flushes under way; more are flushed by the thread that
  // asks, at once. Without ring, threads flush them even where there is
  // a ring to be had.
  explicit FlushQueue(unsigned depth, bool ring = true) : depth_(depth), ring_wanted_(ring) {}
  // Flushes go to this ring (a test's), or with none to threads.
  FlushQueue(unsigned depth, std::unique_ptr<FlushRing> ring)
      : depth_(depth), ring_wanted_(ring != nullptr), given_(std::move(ring)) {}
  ~FlushQueue();
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;

  // A flush asked for: it holds the file, which stays open until the
  // flush is done, and gives it back with how the flush ended. One not
  // waited for is waited for when it goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { (void)wait(); }

    bool pending() const { return file_ != nullptr; }
    // Waits for the flush and gives the file back in file; how it ended.
    SysError wait(FileHandle& file);
    SysError wait() {
      FileHandle dropped;
      return wait(dropped);
    }

   private:
    friend FlushQueue;
    FlushQueue* queue_ = nullptr;  // none: done already, as err_ says
    std::uint64_t id_ = 0;
    std::unique_ptr<FileHandle> file_;  // where a thread of the queue finds it
    SysError err_;
  };

  // Asks for the data of file to be put on the disk.
  Ticket submit(FileHandle file);
  // Whether flushes go to a ring (once the first was asked for).
  bool ringed();

 private:
  struct Job {
    std::uint64_t id;
    const FileHandle* file;
  };
  void start(std::unique_lock<std::mutex>& lock);
  void lead(std::unique_lock<std::mutex>& lock);
  void send(const std::vector<Job>& flushes);
  void finished(std::uint64_t id, SysError err);
  void rescue();
  SysError wait_for(std::uint64_t id);
  void reap();
  void work();

  const unsigned depth_;
  const bool ring_wanted_;
  std::unique_ptr<FlushRing> given_;  // the ring to take in place of the system's
  std::mutex mu_;
  std::condition_variable done_cv_;  // those who wait for a flush wait here
  std::condition_variable work_cv_;  // the threads wait here for a flush to do
  bool started_ = false;
  bool stop_ = false;
  std::unique_ptr<FlushRing> ring_;
  bool ring_failed_ = false;
  std::uint64_t next_id_ = 1;
  std::size_t under_way_ = 0;
  std::unordered_map<std::uint64_t, SysError> done_;
  std::deque<Job> jobs_;   // without a ring: the flushes not begun
  std::vector<Job> held_;  // with a ring: made ready, their group not gone yet
  // The groups under way, by their first flush: the rest of each is asked
  // for once that one is done.
  std::unordered_map<std::uint64_t, std::vector<Job>> groups_;
  std::unordered_set<std::uint64_t> rescuing_;  // flushed here once the ring failed
  std::size_t idle_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace kelvrep
