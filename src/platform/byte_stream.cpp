#include "platform/byte_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvrep {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  int rc = ::close(std::exchange(fd_, -1));
  // After EINTR the descriptor is gone on Linux; retrying could close
  // somebody else's.
  return rc == 0 || errno == EINTR ? 0 : errno;
}

std::size_t InStream::read(void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < n && !eof_ && error_ == 0) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      error_ = errno != 0 ? errno : EIO;
    }
  }
  return got;
}

void InStream::advise_sequential() {
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void OutStream::write(const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0 && error_ == 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else if (w == 0 || errno != EINTR) {
      error_ = w == 0 || errno == 0 ? EIO : errno;
    }
  }
}

}  // namespace kelvrep
