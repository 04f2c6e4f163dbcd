#pragma once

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

  // Asks for the data of file (it must stay open until its completion is
  // taken) to be flushed, told by tag. False when the ring has no room or
  // the submission failed: the caller flushes it itself. Where it can, the
  // ring flushes through a handle of its own, open for reading only, so
  // that what the system still holds once the completion is taken keeps
  // no other program from the file.
  virtual bool submit(NativeHandle file, std::uint64_t tag) = 0;
  // Asks for a completion that does nothing, told by tag: it wakes the
  // thread that waits.
  virtual bool wake(std::uint64_t tag) = 0;
  // Waits for the next completion and tells its tag and how it ended.
  // False when the ring itself failed. A submission that failed may still
  // complete later, as a request that does nothing, told by NOTHING.
  virtual bool next(std::uint64_t& tag, SysError& result) = 0;

  static constexpr std::uint64_t NOTHING = UINT64_MAX;
};

}  // namespace kelvrep
