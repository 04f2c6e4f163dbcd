#include "platform/byte_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "platform/posix/layer.h"

namespace kelvrep {

SysError FileHandle::close() {
  if (h_ == NO_HANDLE) return {};
  int rc = ::close(std::exchange(h_, NO_HANDLE));
  // After EINTR the descriptor is gone on Linux; retrying could close
  // somebody else's.
  return rc == 0 || errno == EINTR ? SysError() : SysError(errno);
}

bool InStream::more_ready() const {
  pollfd p{.fd = h_, .events = POLLIN, .revents = 0};
  int r;
  while ((r = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  // Where poll cannot tell, a read that waits is what it always was.
  return r != 0;
}

std::size_t InStream::read_some(char* p, std::size_t n) {
  const ssize_t r = ::read(h_, p, n);
  if (r > 0) return static_cast<std::size_t>(r);
  if (r == 0) {
    eof_ = true;
  } else if (errno != EINTR) {
    error_ = posix::last_error();
  }
  return 0;
}

void InStream::advise_sequential() {
#ifdef POSIX_FADV_SEQUENTIAL
  (void)::posix_fadvise(h_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

namespace {

bool all_zero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

}  // namespace

void OutStream::write(const void* buf, std::size_t n) {
  const auto* p = static_cast<const char*>(buf);
  copy_pending();
  if (block_ == 0) {
    write_all(p, n);
    pos_ += n;
    start_writeback();
    return;
  }
  // Runs of data between the holes go out in one write each.
  const char* run = p;
  std::size_t run_len = 0;
  while (n > 0 && !error_) {
    const std::size_t off = static_cast<std::size_t>(pos_ % block_);
    const std::size_t take = std::min(n, block_ - off);
    if (off == 0 && take == block_ && all_zero(p, take)) {
      write_all(run, run_len);
      run_len = 0;
      hole_ += take;
    } else {
      if (run_len == 0) run = p;
      run_len += take;
    }
    p += take;
    n -= take;
    pos_ += take;
  }
  write_all(run, run_len);
  start_writeback();
}

void OutStream::start_writeback() {
#ifdef SYNC_FILE_RANGE_WRITE
  // The disk starts on what is written while more is being made, so that
  // the flush before the rename has little left to wait for. A hint only,
  // counted from where this stream began writing: where the output is no
  // file, the call fails and nothing is lost.
  constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20;
  if (pos_ - synced_to_ < WRITEBACK_STEP || error_) return;
  (void)sync_file_range(h_, static_cast<off_t>(synced_to_), static_cast<off_t>(pos_ - synced_to_),
                        SYNC_FILE_RANGE_WRITE);
  synced_to_ = pos_;
#endif
}

void OutStream::copy_same(NativeHandle from, std::uint64_t n) {
  if (error_ || n == 0) return;
  if (copy_ > 0 && from != copy_from_) copy_pending();
  copy_from_ = from;
  copy_ += n;
  pos_ += n;
}

bool OutStream::copies() const { return !no_copy_; }

namespace {

// The copy cannot be made between these two files (another file system,
// an old kernel, one that copies only within a file system): read and
// write instead.
bool cannot_copy(int e) {
  switch (e) {
    case EXDEV:
    case ENOSYS:
    case EOPNOTSUPP:
    case EINVAL: return true;
    default: return e == ENOTSUP;  // EOPNOTSUPP on Linux, not everywhere
  }
}

}  // namespace

// The pending bytes, [pos_ - copy_, pos_), go to the same offsets of the
// output without moving its position, which hole_ then passes over; in
// stretches of data, since what lies in a hole of the input reads as
// zeros, as a hole left here does.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): each way of the copy falls back to the next
void OutStream::copy_pending() {
  if (copy_ == 0 || error_) return;
  const std::uint64_t end = pos_;
  std::uint64_t at = pos_ - std::exchange(copy_, 0);
  hole_ += end - at;
  const int from = copy_from_;
  // Where the data lies is asked by moving from's position, which a
  // stream may be reading from: it is put back.
  const off_t was = lseek(from, 0, SEEK_CUR);
  char buf[65536];
  while (at < end && !error_) {
    off_t data = lseek(from, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;        // no data from here on
    if (data < 0) data = static_cast<off_t>(at);  // no holes known
    if (static_cast<std::uint64_t>(data) >= end) break;
    off_t hole = lseek(from, data, SEEK_HOLE);
    std::uint64_t stop = hole < 0 ? end : std::min<std::uint64_t>(end, static_cast<std::uint64_t>(hole));
    at = static_cast<std::uint64_t>(data);
    while (at < stop && !no_copy_ && !error_) {
#ifdef __linux__
      off_t in_at = static_cast<off_t>(at), out_at = in_at;
      const ssize_t k = copy_file_range(from, &in_at, h_, &out_at, stop - at, 0);
      if (k > 0) {
        at += static_cast<std::uint64_t>(k);
      } else if (k == 0) {
        read_failed_ = true;  // the file got shorter under us
        error_ = SysError(EIO);
      } else if (errno == EINTR) {
      } else if (cannot_copy(errno)) {
        no_copy_ = true;
      } else {
        error_ = SysError(errno);
      }
#else
      no_copy_ = true;
#endif
    }
    while (at < stop && !error_) {
      const ssize_t r = pread(from, buf, std::min<std::uint64_t>(sizeof buf, stop - at), static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        read_failed_ = true;
        error_ = SysError(r == 0 ? EIO : errno);
        break;
      }
      for (ssize_t done = 0; done < r && !error_;) {
        const ssize_t w = pwrite(h_, buf + done, static_cast<std::size_t>(r - done), static_cast<off_t>(at) + done);
        if (w > 0) {
          done += w;
        } else if (w == 0 || errno != EINTR) {
          error_ = SysError(w == 0 ? EIO : errno);
        }
      }
      at += static_cast<std::uint64_t>(r);
    }
  }
  if (was >= 0 && lseek(from, was, SEEK_SET) < 0 && !error_) {
    read_failed_ = true;
    error_ = SysError(errno);
  }
}

void OutStream::finish() {
  copy_pending();
  if (hole_ == 0 || error_) return;
  while (ftruncate(h_, static_cast<off_t>(pos_)) != 0) {
    if (errno != EINTR) {
      error_ = SysError(errno);
      return;
    }
  }
  hole_ = 0;
}

void OutStream::write_all(const char* p, std::size_t n) {
  if (n > 0 && hole_ > 0 && !error_) {
    if (lseek(h_, static_cast<off_t>(hole_), SEEK_CUR) < 0) {
      error_ = SysError(errno);
      return;
    }
    hole_ = 0;
  }
  while (n > 0 && !error_) {
    ssize_t w = ::write(h_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else if (w == 0 || errno != EINTR) {
      error_ = SysError(w == 0 || errno == 0 ? EIO : errno);
    }
  }
}

}  // namespace kelvrep
