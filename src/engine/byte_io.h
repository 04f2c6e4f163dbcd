#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/sys_error.h"

namespace kelvrep {

// Where a pass reads its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes; fewer only at the end, on failure, or when no more
  // are ready for now (idle()).
  virtual std::size_t read(unsigned char* buf, std::size_t n) = 0;
  virtual bool at_end() const = 0;
  virtual bool failed() const = 0;
  // Why, once failed() says so.
  virtual SysError error() const { return {}; }
  // The last read stopped because nothing more was ready: a live source.
  virtual bool idle() const { return false; }
  // The whole input, already in memory, to be scanned where it is instead
  // of read; null when it must be read. size is its length.
  virtual const unsigned char* mapped(std::uint64_t& size) {
    size = 0;
    return nullptr;
  }
  // The mapped bytes before upto are done with.
  virtual void release(std::uint64_t upto) { (void)upto; }
};

// The blocks of SAME_BLOCK bytes, at multiples of SAME_BLOCK in the
// output, that one write of a pass carries: bit i is the block i after the
// one its first byte falls in. A pass's output buffer spans fewer.
constexpr std::size_t SAME_BLOCK = 4096;
using SameBlocks = std::bitset<80>;

// Where a pass writes its bytes to. A write is taken whole or marks the
// sink failed.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const unsigned char* buf, std::size_t n) = 0;
  virtual bool failed() const = 0;
  // Why, once failed() says so (and settle() has returned). A sink that
  // copies bytes from the input itself may fail in reading them: then it
  // is the read's.
  virtual SysError error() const { return {}; }
  virtual bool read_failed() const { return false; }

  // Whether the sink can take a block that is the input's at the same
  // offset from the input itself (a file system that shares blocks then
  // shares them): a pass whose replacements keep the length tells it so.
  virtual bool takes_same() const { return false; }
  // Of the next write or hand-over only: the whole blocks in it that are
  // the input's at the same offsets. Only when takes_same().
  virtual void same_blocks(const SameBlocks& same) { (void)same; }

  // Takes the first n of the held bytes of buf, a pass's output buffer, to
  // be written before anything given later, and returns the buffer the pass
  // goes on in, with the other held - n bytes at its front. A sink that
  // writes on another thread returns a buffer of its own of the same size
  // and alignment, and buf is its own until written; this one writes at
  // once and returns buf. failed() may tell of the failure later.
  virtual unsigned char* hand_over(unsigned char* buf, std::size_t n, std::size_t held) {
    write(buf, n);
    std::memmove(buf, buf + n, held - n);
    return buf;
  }
  // Returns once everything handed over is written, or has failed.
  virtual void settle() {}
};

// A sink made only once it is needed, so that an input without an
// occurrence causes no write at all.
class DeferredSink {
 public:
  virtual ~DeferredSink() = default;
  // Makes the sink and copies into it the first `same` bytes of the input,
  // which pass through unchanged. nullptr when that fails: the maker knows
  // why.
  virtual ByteSink* open(std::uint64_t same) = 0;
};

// Told by a pass of the input it has scanned, block by block, on the
// thread the pass runs on: how far through its input a long pass is, and
// the changes it has made so far.
class PassWatch {
 public:
  virtual ~PassWatch() = default;
  // n bytes more scanned; changes: all the pass has made.
  virtual void scanned(std::size_t n, std::uint64_t changes) = 0;
};

}  // namespace kelvrep
