// What handles and streams do the same way on every system; the calls
// they make are each system's own (byte_stream.cpp beside each layer).
#include "platform/byte_stream.h"

namespace kelvrep {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    h_ = std::exchange(other.h_, NO_HANDLE);
  }
  return *this;
}

FileHandle::~FileHandle() { (void)close(); }

std::size_t InStream::read(void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  idle_ = false;
  while (got < n && !eof_ && !error_) {
    if (stop_when_idle_ && got > 0 && !more_ready()) {
      idle_ = true;
      break;
    }
    const std::size_t want = n - got;
    const std::size_t k = read_some(p + got, want);
    got += k;
    read_ += k;
    if (k > 0 && k < want && read_ == expected_) eof_ = true;
  }
  return got;
}

}  // namespace kelvrep
