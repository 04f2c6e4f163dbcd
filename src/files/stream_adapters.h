#pragma once

#include "engine/byte_io.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// The platform's streams as the engine's source and sink.
class InSource final : public ByteSource {
 public:
  explicit InSource(InStream& in) : in_(in) {}
  std::size_t read(unsigned char* buf, std::size_t n) override { return in_.read(buf, n); }
  bool at_end() const override { return in_.eof(); }
  bool failed() const override { return in_.failed(); }
  bool idle() const override { return in_.went_idle(); }

 private:
  InStream& in_;
};

class OutSink final : public ByteSink {
 public:
  explicit OutSink(OutStream& out) : out_(out) {}
  void write(const unsigned char* buf, std::size_t n) override { out_.write(buf, n); }
  bool failed() const override { return out_.failed(); }

 private:
  OutStream& out_;
};

}  // namespace kelvrep
