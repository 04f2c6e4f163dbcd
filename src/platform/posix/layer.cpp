#include "platform/posix/layer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelvrep::posix {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

SysError last_error() { return SysError(errno != 0 ? errno : EIO); }

int duplicate_descriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

int open_unseen(int dirfd, const char* path, int flags, bool keep) {
#ifdef O_NOATIME
  if (keep) {
    const int fd = openat(dirfd, path, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
  }
#else
  (void)keep;
#endif
  return openat(dirfd, path, flags);
}

#ifdef O_PATH
namespace {

// This thread's directory of descriptors under /proc, held for the
// thread's life: a reopen through it looks up one name, not the five of
// the whole path, each of which takes locks that every thread opening
// at once waits on. The program never forks, so no child looks in it.
struct ThreadFds {
  static constexpr int UNTRIED = -2;
  int dir = UNTRIED;
  ~ThreadFds() {
    if (dir >= 0) (void)close(dir);
  }
};
thread_local ThreadFds t_fds;

}  // namespace

int reopen_by_proc(int fd, int flags, bool keep) {
  if (t_fds.dir == ThreadFds::UNTRIED) {
    const int dir = open("/proc/thread-self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Out of descriptors for now, it is tried again next time.
    if (dir >= 0 || errno != EMFILE) t_fds.dir = dir;
  }
  char self[64];
  if (t_fds.dir >= 0) {
    std::snprintf(self, sizeof self, "%d", fd);
    return open_unseen(t_fds.dir, self, flags, keep);
  }
  // A system without the thread's entry, or no descriptor free for it.
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return open_unseen(AT_FDCWD, self, flags, keep);
}
#endif

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.id = id_of(st);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_ns = nanoseconds(st.st_mtim);
  info.changed_ns = nanoseconds(st.st_ctim);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  info.regular = S_ISREG(st.st_mode);
  return info;
}

}  // namespace kelvrep::posix
