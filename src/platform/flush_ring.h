#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Flushes of files' data handed to the system many at a time, from one
// thread, without a thread waiting on each: Linux's io_uring, where the
// program was built with liburing and the system lets a ring be made
// (a container may refuse it). Any thread may submit, several at once;
// one other thread takes the completions.
class FlushRing {
 public:
  // A ring of room for depth flushes under way; null where there is none.
  static std::unique_ptr<FlushRing> open(unsigned depth);
  virtual ~FlushRing() = default;

  // Makes ready a flush of the data of file (it must stay open until its
  // completion is taken), told by tag, for send to ask for. False where it
  // cannot be: the caller flushes it itself. Where it can, the ring
  // flushes through a handle of its own, open for reading only, so that
  // what the system still holds once the completion is taken keeps no
  // other program from the file; it is opened here, on the caller's
  // thread.
  virtual bool ready(NativeHandle file, std::uint64_t tag) = 0;
  // Hands the flushes made ready under tags to the system at once, in
  // their order; how many of them, from the first, it took. Those it did
  // not take are the caller's to flush, and the ring forgets them.
  virtual std::size_t send(const std::uint64_t* tags, std::size_t n) = 0;
  // Both for one file: false when the caller flushes it itself.
  bool submit(NativeHandle file, std::uint64_t tag) { return ready(file, tag) && send(&tag, 1) == 1; }
  // Asks for a completion that does nothing, told by tag: it wakes the
  // thread that waits.
  virtual bool wake(std::uint64_t tag) = 0;
  // Waits for the next completion and tells its tag and how it ended;
  // where the system can wait for a while only, a fifth of a second at
  // most, after which the tag is NOTHING. False when the ring itself
  // failed. A submission that failed may still complete later, as a
  // request that does nothing, told by NOTHING too.
  virtual bool next(std::uint64_t& tag, SysError& result) = 0;

  static constexpr std::uint64_t NOTHING = UINT64_MAX;
};

}  // namespace kelvrep
