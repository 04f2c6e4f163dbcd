#include "platform/file_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

int lock_file(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return FILE_IN_USE;
    if (errno != EINTR) return errno;
  }
  return 0;
}

int duplicate(int fd, UniqueFd& copy) {
  int raw = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (raw < 0) return errno;
  copy = UniqueFd(raw);
  return 0;
}

int create_exclusive(const std::string& path, UniqueFd& fd) {
  int raw = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return errno;
  fd = UniqueFd(raw);
  return 0;
}

bool is_read_only(const std::string& name, const struct stat& st, int& reason) {
  reason = 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  if (access(name.c_str(), W_OK) == 0) return false;
  reason = errno;
  return true;
}

namespace {

constexpr const char* ACL_ACCESS = "system.posix_acl_access";

bool no_attributes_here(int err) { return err == ENOTSUP || err == ENOSYS; }

// The names of fd's extended attributes, each ending with a zero byte.
int list_attributes(int fd, std::vector<char>& names) {
  for (;;) {
    ssize_t n = flistxattr(fd, nullptr, 0);
    if (n < 0) {
      names.clear();
      return no_attributes_here(errno) ? 0 : errno;
    }
    names.resize(static_cast<std::size_t>(n));
    n = flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew meanwhile
  }
}

int get_attribute(int fd, const char* name, std::string& value) {
  for (;;) {
    ssize_t n = fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return errno;
    value.resize(static_cast<std::size_t>(n));
    n = fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// Attributes that describe the old content rather than who may use the
// file: a write drops them, so a rewrite does too.
bool stays_behind(std::string_view name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm" ||
         name == "system.posix_acl_default";
}

}  // namespace

int copy_access(int in_fd, int out_fd, const struct stat& st, std::string& attr) {
  attr.clear();
  std::vector<char> names;
  if (int rc = list_attributes(in_fd, names); rc != 0) return rc;
  bool has_acl = false;
  for (std::size_t i = 0; i < names.size(); i += std::string_view(names.data() + i).size() + 1) {
    if (std::string_view(names.data() + i) == ACL_ACCESS) has_acl = true;
  }
  // What the directory's default ACL gave the new file, the original never had.
  if (!has_acl && fremovexattr(out_fd, ACL_ACCESS) != 0 && errno != ENODATA && !no_attributes_here(errno)) {
    attr = ACL_ACCESS;
    return errno;
  }
  if (geteuid() == 0 && fchown(out_fd, st.st_uid, st.st_gid) != 0) return errno;
  // After the owner: a change of owner may clear the set-id bits. Before
  // the ACL, which sets the group bits from its mask.
  if (fchmod(out_fd, st.st_mode & 07777) != 0) return errno;
  std::string value, there;
  for (std::size_t i = 0; i < names.size(); i += std::string_view(names.data() + i).size() + 1) {
    const char* name = names.data() + i;
    if (stays_behind(name)) continue;
    if (int rc = get_attribute(in_fd, name, value); rc != 0) {
      if (rc == ENODATA) continue;  // removed since it was listed
      attr = name;
      return rc;
    }
    // A label the new file already has (one inherited from the directory,
    // say) needs no permission to set again.
    if (get_attribute(out_fd, name, there) == 0 && there == value) continue;
    if (fsetxattr(out_fd, name, value.data(), value.size(), 0) != 0) {
      attr = name;
      return errno;
    }
  }
  return 0;
}

bool still_the_file(const std::string& name, const struct stat& st, bool contents) {
  struct stat now;
  if (lstat(name.c_str(), &now) != 0) return false;
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return false;
  if (!contents) return true;
  return now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == st.st_mtim.tv_nsec && now.st_ctim.tv_sec == st.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
}

int stat_open_file(int fd, struct stat& st) { return fstat(fd, &st) == 0 ? 0 : errno; }

bool has_holes(const struct stat& st) {
  return st.st_size > 0 && static_cast<std::uint64_t>(st.st_blocks) * 512u < static_cast<std::uint64_t>(st.st_size);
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

int copy_prefix(int in_fd, OutStream& out, std::uint64_t len, bool& read_side) {
  char buf[65536];
  for (std::uint64_t pos = 0; pos < len;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, len - pos));
    ssize_t r = pread(in_fd, buf, want, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_side = true;
      return r == 0 ? EIO : errno;
    }
    out.write(buf, static_cast<std::size_t>(r));
    if (out.error()) {
      read_side = false;
      return out.error_number();
    }
    pos += static_cast<std::uint64_t>(r);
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
