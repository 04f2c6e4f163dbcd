#include "platform/posix/layer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

namespace kelvrep::posix {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

SysError last_error() { return SysError(errno != 0 ? errno : EIO); }

int duplicate_descriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

namespace {

// open(flags), where keep says so without touching the file's access time,
// and as any other where that is refused.
template <class Open>
int unseen(const Open& open, int flags, bool keep) {
#ifdef O_NOATIME
  if (keep) {
    const int fd = open(flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
  }
#else
  (void)keep;
#endif
  return open(flags);
}

}  // namespace

int open_unseen(int dirfd, const char* path, int flags, bool keep) {
  return unseen([&](int how) { return openat(dirfd, path, how); }, flags, keep);
}

#ifdef SYS_openat2
namespace {

// openat2's flag for a regular file only, in the half of its flags that
// openat cannot take; a system that does not know it refuses the call.
constexpr std::uint64_t OPEN_REGULAR_ONLY = std::uint64_t{1} << 32;

// The error it refuses anything else with, on the systems that share
// Linux's generic numbers; elsewhere it is not asked for.
#if defined(__linux__) && !defined(__alpha__) && !defined(__mips__) && !defined(__hppa__) && !defined(__sparc__)
constexpr int NOT_REGULAR = 134;
#else
constexpr int NOT_REGULAR = 0;
#endif

// Cleared once the system has refused the flag or the call itself.
std::atomic<bool> g_regular_only{NOT_REGULAR != 0};

int open_regular_once(int dirfd, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags)) | OPEN_REGULAR_ONLY;
  return static_cast<int>(syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

}  // namespace
#endif

int open_regular_unseen(int dirfd, const char* path, int flags, bool keep) {
#ifdef SYS_openat2
  if (g_regular_only.load(std::memory_order_relaxed)) {
    const int fd = unseen([&](int how) { return open_regular_once(dirfd, path, how); }, flags, keep);
    if (fd >= 0) return fd;
    // A filter on system calls refuses one it does not know so (a
    // container's, a service's): the other way tells whether the file is
    // to blame. A file that may not be read costs two calls more.
    if (errno == EPERM || errno == EACCES) {
      errno = ENOSYS;
      return -1;
    }
    // What a look at it finds of anything else, whatever it is.
    if (errno == NOT_REGULAR) {
      errno = EINVAL;
      return -1;
    }
    // Flags it does not know, or no such call: no file is to blame.
    if (errno != EINVAL && errno != ENOSYS && errno != E2BIG) return -1;
    g_regular_only.store(false, std::memory_order_relaxed);
  }
#else
  (void)dirfd, (void)path, (void)flags, (void)keep;
#endif
  errno = ENOSYS;
  return -1;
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
