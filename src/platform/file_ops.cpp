#include "platform/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kelvrep {

int open_input(const std::string& name, UniqueFd& fd, struct stat& st) {
  int raw = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) return errno;
  UniqueFd owned(raw);
  if (fstat(raw, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // O_NONBLOCK only kept a FIFO swapped in under the name from hanging the
  // open; a regular file reads the same without it.
  int fl = fcntl(raw, F_GETFL);
  if (fl >= 0) (void)fcntl(raw, F_SETFL, fl & ~O_NONBLOCK);
  fd = std::move(owned);
  return 0;
}

int create_exclusive(const std::string& path, UniqueFd& fd) {
  int raw = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return errno;
  fd = UniqueFd(raw);
  return 0;
}

bool is_read_only(const std::string& name, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return access(name.c_str(), W_OK) != 0;
}

int copy_permissions(int fd, const struct stat& st) {
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return errno;
  // After the owner: a change of owner may clear the set-id bits.
  if (fchmod(fd, st.st_mode & 07777) != 0) return errno;
  return 0;
}

int copy_prefix(int in_fd, int out_fd, std::uint64_t len, bool& read_side) {
  off_t pos = 0;
#ifdef __linux__
  // Whatever the kernel cannot do here, the plain copy below does.
  while (static_cast<std::uint64_t>(pos) < len) {
    off_t in_pos = pos;
    ssize_t k = copy_file_range(in_fd, &in_pos, out_fd, nullptr, len - static_cast<std::uint64_t>(pos), 0);
    if (k <= 0) break;
    pos += k;
  }
#endif
  char buf[65536];
  while (static_cast<std::uint64_t>(pos) < len) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, len - static_cast<std::uint64_t>(pos)));
    ssize_t r = pread(in_fd, buf, want, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_side = true;
      return r == 0 ? EIO : errno;  // the file got shorter under us
    }
    for (ssize_t done = 0; done < r;) {
      ssize_t w = write(out_fd, buf + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        read_side = false;
        return w == 0 ? EIO : errno;
      }
      done += w;
    }
    pos += r;
  }
  return 0;
}

int delete_file(const std::string& name) {
  return unlink(name.c_str()) == 0 ? 0 : errno;
}

int rename_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace kelvrep
