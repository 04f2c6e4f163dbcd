#pragma once

#include <cstdint>

#include "engine/byte_io.h"
#include "platform/byte_stream.h"
#include "platform/mapped_input.h"

namespace kelvrep {

// The platform's streams as the engine's source and sink.
class InSource final : public ByteSource {
 public:
  explicit InSource(InStream& in) : in_(in) {}
  std::size_t read(unsigned char* buf, std::size_t n) override { return in_.read(buf, n); }
  bool at_end() const override { return in_.eof(); }
  bool failed() const override { return in_.failed(); }
  SysError error() const override { return in_.error(); }
  bool idle() const override { return in_.went_idle(); }

 private:
  InStream& in_;
};

// A mapped file as the engine's source: scanned where it lies.
class MappedSource final : public ByteSource {
 public:
  explicit MappedSource(MappedInput& in) : in_(in) {}
  std::size_t read(unsigned char*, std::size_t) override { return 0; }
  bool at_end() const override { return true; }
  bool failed() const override { return in_.failed(); }
  SysError error() const override { return in_.error(); }
  const unsigned char* mapped(std::uint64_t& size) override {
    size = in_.size();
    return in_.data();
  }
  void release(std::uint64_t upto) override { in_.release(upto); }

 private:
  MappedInput& in_;
};

class OutSink final : public ByteSink {
 public:
  explicit OutSink(OutStream& out) : out_(out) {}
  void write(const unsigned char* buf, std::size_t n) override;
  bool failed() const override { return out_.failed(); }
  SysError error() const override { return out_.error(); }
  bool read_failed() const override { return out_.read_failed(); }

  // From now on the blocks a pass says are the input's are copied from
  // in, the file open as in, instead of written (OutStream::copy_same).
  void copy_from(NativeHandle in) { in_ = in; }
  bool takes_same() const override { return in_ != NO_HANDLE && out_.copies(); }
  void same_blocks(const SameBlocks& same) override {
    same_ = same;
    has_same_ = true;
  }

 private:
  // A stretch of unchanged blocks that ends at a changed one in the same
  // write, and began in it, is written when it is shorter than this: a
  // copy of its own would cost more calls than its bytes cost to write. A
  // stretch that may go on from the last write or into the next is
  // copied.
  static constexpr std::size_t SHORTEST_COPY = 16 * SAME_BLOCK;

  OutStream& out_;
  NativeHandle in_ = NO_HANDLE;
  bool has_same_ = false;
  SameBlocks same_;
};

}  // namespace kelvrep
