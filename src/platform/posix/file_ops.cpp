#include "platform/file_ops.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dir_stamp.h"
#include "platform/posix/layer.h"

namespace kelvrep {

using posix::info_of;
using posix::last_error;
using posix::open_unseen;
using posix::reopen_by_proc;

namespace {

SysError checked_input(int raw, FileHandle& file, FileInfo& info);

// Whether the system should let this process read a file of owner
// without touching its access time: the file's owner may, and root.
bool may_keep_atime(uid_t owner) {
  static const uid_t self = geteuid();
  return self == 0 || owner == self;
}

// Opens name in the directory dirfd for reading, a regular file only.
SysError open_regular(int dirfd, const std::string& name, FileHandle& file, FileInfo& info) {
  constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Where the system itself refuses all but a regular file, one call does
  // what the look and the second open below do, with no moment between
  // them, and fails as they would.
  const int fd = posix::open_regular_unseen(dirfd, name.c_str(), READ_FLAGS, true);
  if (fd >= 0) return checked_input(fd, file, info);
  if (errno != ENOSYS) return last_error();
#ifdef O_PATH
  // Looked at before it is opened: a device or a FIFO put in its place
  // since it was listed (a tape, a watchdog) is never opened, which alone
  // could set it going. The file looked at is then opened through its own
  // entry under /proc, which names that very file whatever its name now
  // holds.
  const int path_fd = openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return last_error();
  const FileHandle looked(path_fd);
  struct stat st;
  if (fstat(path_fd, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return SysError(EINVAL);
  int raw = reopen_by_proc(path_fd, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, may_keep_atime(st.st_uid));
  if (raw < 0 && errno != ENOENT) return last_error();
  if (raw >= 0) {
    // The very file looked at: what fstat said of it holds.
    file = FileHandle(raw);
    info = info_of(st);
    return {};
  }
  // No /proc here: opened by its name, without side effects on a FIFO.
#endif
  const int named = open_unseen(dirfd, name.c_str(), READ_FLAGS, true);
  if (named < 0) return last_error();
  return checked_input(named, file, info);
}

}  // namespace

SysError open_input(const FileHandle& dir, const std::string& name, FileHandle& file, FileInfo& info) {
  return open_regular(dir.get(), name, file, info);
}

SysError is_regular_entry(const FileHandle& dir, const std::string& name, bool& regular) {
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  regular = S_ISREG(st.st_mode);
  return {};
}

SysError open_to_read(const std::string& name, FileHandle& file) {
  const int raw = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (raw < 0) return last_error();
  file = FileHandle(raw);
  return {};
}

std::size_t longest_path() { return PATH_MAX - 1; }

SysError open_current_dir(FileHandle& dir) {
  int raw = open(".", posix::HELD_DIR_FLAGS);
  if (raw < 0) return last_error();
  dir = FileHandle(raw);
  return {};
}

SysError create_unnamed(const FileHandle& dir, FileHandle& file) {
#ifdef O_TMPFILE
  int raw = openat(dir.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (raw < 0) return last_error();
  file = FileHandle(raw);
  return {};
#else
  (void)dir;
  (void)file;
  return SysError(EOPNOTSUPP);
#endif
}

SysError name_file(const FileHandle& file, const FileHandle& dir, const std::string& name) {
#ifdef AT_EMPTY_PATH
  if (linkat(file.get(), "", dir.get(), name.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOENT && errno != EPERM) return last_error();
#endif
  // Without the privilege for that, the file's own entry under /proc
  // names it.
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (linkat(AT_FDCWD, self.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
  return {};
}

SysError link_file(const FileHandle& file, const FileHandle& dir, const std::string&, const std::string& link) {
  // The file's own entry under /proc names it for anyone who has it open;
  // without /proc, the descriptor itself, where the privilege for that is
  // had.
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (linkat(AT_FDCWD, self.c_str(), dir.get(), link.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
#ifdef AT_EMPTY_PATH
  if (errno == ENOENT && linkat(file.get(), "", dir.get(), link.c_str(), AT_EMPTY_PATH) == 0) return {};
#endif
  return last_error();
}

bool is_directory_entry(const FileHandle& dir, const std::string& name, SysError& err) {
  err = {};
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) err = last_error();
  return false;
}

bool dir_is_append_only(const FileHandle& dir) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  // A held directory may be open for nothing at all (O_PATH): asked
  // through a descriptor that reads it.
  const int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const FileHandle readable(fd);
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
  (void)dir;
  return false;
#endif
}

bool shares_blocks(const FileHandle& file) {
#ifdef __linux__
  constexpr long XFS = 0x58465342, BTRFS = 0x9123683e, BCACHEFS = 0xca451a4e;
  struct statfs fs;
  if (fstatfs(file.get(), &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == XFS || type == BTRFS || type == BCACHEFS;
#else
  (void)file;
  return false;
#endif
}

SysError flush_data(const FileHandle& file) {
#ifdef KELVREP_BENCH_NO_FLUSH
  if (file.valid()) return {};
#endif
  while (fdatasync(file.get()) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

void start_write_back(const FileHandle& file) {
#if defined(__linux__) && !defined(KELVREP_BENCH_NO_FLUSH)
  // Only a hint: the flush that follows tells whether the data went out.
  (void)sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

SysError open_dir_to_flush(const FileHandle& dir, FileHandle& flushed) {
  int raw = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return last_error();
  flushed = FileHandle(raw);
  return {};
}

SysError flush_dir(const FileHandle& dir) {
#ifdef KELVREP_BENCH_NO_FLUSH
  if (dir.valid()) return {};
#endif
  while (fsync(dir.get()) != 0) {
    // Some file systems cannot flush a directory and need not.
    if (errno == EINVAL || errno == EROFS) return {};
    if (errno != EINTR) return last_error();
  }
  return {};
}

unsigned usable_processors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

unsigned long open_files_allowed() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  return lim.rlim_cur == RLIM_INFINITY ? 1ul << 20 : static_cast<unsigned long>(lim.rlim_cur);
}

void reserve_descriptors(unsigned long count) {
  count = std::min(count, open_files_allowed());
  if (count == 0) return;
#ifdef O_PATH
  const int any = open("/", O_PATH | O_CLOEXEC);
#else
  const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
  if (any < 0) return;
  // A copy of it at the number wanted grows the table to hold that, and
  // the table stays that size once the copy is closed. F_DUPFD takes the
  // lowest free number from there, so it closes nothing.
  const int copy = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(std::min<unsigned long>(count - 1, INT_MAX)));
  if (copy >= 0) (void)close(copy);
  (void)close(any);
}

void return_large_blocks() {
#ifdef __GLIBC__
  // A fixed threshold: glibc otherwise raises it to the size of each
  // mapped block freed, up to 32 MB, and serves the next ones from the
  // heap, which keeps them.
  (void)mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

namespace {

SysError checked_input(int raw, FileHandle& file, FileInfo& info) {
  FileHandle owned(raw);
  struct stat st;
  if (fstat(raw, &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return SysError(EINVAL);
  info = info_of(st);
  // O_NONBLOCK only kept a FIFO swapped in under the name from hanging the
  // open; a regular file reads the same with it, so it stays.
  file = std::move(owned);
  return {};
}

}  // namespace

SysError lock_file(const FileHandle& file) {
  while (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

SysError lock_input(const FileHandle& file) {
  if (SysError err = lock_file(file)) return err;
#ifdef F_OFD_SETLK
  // Programs that lock with fcntl or lockf (databases among them) take
  // these. A lock of theirs that shares (a read lock) is a lock too, as a
  // shared flock is: asked for as a write lock of the whole file, the
  // system tells of any, read or write. Under the flock above no run of
  // this program takes one meanwhile.
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  while (fcntl(file.get(), F_OFD_GETLK, &range) != 0) {
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return {};  // none here: flock alone
    if (errno != EINTR) return last_error();
  }
  if (range.l_type != F_UNLCK) return SysError(EAGAIN);
  // A read lock of its own then meets any write lock of theirs to come.
  std::memset(&range, 0, sizeof range);
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  while (fcntl(file.get(), F_OFD_SETLK, &range) != 0) {
    if (errno == EACCES) return SysError(EAGAIN);                          // held, in some systems' words
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) break;  // none here: flock alone
    if (errno != EINTR) return last_error();
  }
#endif
  return {};
}

namespace {

#ifdef F_SETLEASE
// A lease broken by another program's open for writing is let go of at
// once: that open waits until then. F_GETLEASE tells afterwards that it
// was broken.
void on_lease_break(int, siginfo_t* info, void*) {
  const int saved = errno;
  (void)fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

// The signal that tells of a broken lease, its handler installed; 0 when
// that could not be done.
int lease_signal() {
  static const int sig = [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_lease_break;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    return sigaction(SIGRTMIN, &sa, nullptr) == 0 ? SIGRTMIN : 0;
  }();
  return sig;
}
#endif

}  // namespace

Lease take_lease(const FileHandle& file) {
#ifdef F_SETLEASE
  const int sig = lease_signal();
  if (sig == 0 || fcntl(file.get(), F_SETSIG, sig) != 0) return Lease::none;
  if (fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) return Lease::held;
  if (errno == EAGAIN) return Lease::writer;
#else
  (void)file;
#endif
  return Lease::none;
}

bool lease_kept(const FileHandle& file) {
#ifdef F_SETLEASE
  return fcntl(file.get(), F_GETLEASE) == F_RDLCK;
#else
  (void)file;
  return true;
#endif
}

SysError duplicate(const FileHandle& file, FileHandle& copy) {
  int raw = posix::duplicate_descriptor(file.get());
  if (raw < 0) return last_error();
  copy = FileHandle(raw);
  return {};
}

SysError create_exclusive(const FileHandle& dir, const std::string& name, FileHandle& file) {
  int raw = openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return last_error();
  file = FileHandle(raw);
  return {};
}

bool is_read_only(const FileHandle& dir, const std::string& name, const FileInfo& info, SysError& reason) {
  reason = {};
  if ((info.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  if (faccessat(dir.get(), name.c_str(), W_OK, 0) == 0) return false;
  reason = last_error();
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
    if (n == 0) return 0;  // none: nothing more to ask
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

// Gives the new file out_fd, now as now says, the owner and the group of
// the original that info describes, as far as this process may.
SysError copy_owner(int out_fd, const struct stat& now, const FileInfo& info, AccessFailure& failed) {
  static const bool root = geteuid() == 0;
  if (root) {
    if ((now.st_uid != info.owner || now.st_gid != info.group) && fchown(out_fd, info.owner, info.group) != 0) {
      return last_error();
    }
    return {};
  }
  if (now.st_uid != info.owner) {
    // Another user's file: the new one would be its maker's, and its owner
    // would lose the rights the mode gives the owner to the maker, who
    // could then open it to anyone.
    if (fchown(out_fd, info.owner, info.group) != 0) {
      failed = {.part = AccessFailure::owner};
      return last_error();
    }
    return {};
  }
  if (now.st_gid != info.group && fchown(out_fd, static_cast<uid_t>(-1), info.group) != 0) {
    // Not one of the group's members: the new file keeps its maker's
    // group. Its members must not gain what the group bits give beyond
    // what everyone has, nor the original group's members, who now count
    // as everyone, what everyone has beyond the group bits.
    const unsigned group_bits = (info.mode >> 3) & 07, other_bits = info.mode & 07;
    if (group_bits != other_bits) {
      failed = {.part = AccessFailure::group};
      return last_error();
    }
  }
  return {};
}

}  // namespace

SysError copy_access(const FileHandle& in, const FileHandle& out, const FileInfo& info, AccessFailure& failed) {
  const int in_fd = in.get(), out_fd = out.get();
  failed = {};
  std::vector<char> names;
  if (int rc = list_attributes(in_fd, names); rc != 0) return SysError(rc);
  bool has_acl = false;
  for (std::size_t i = 0; i < names.size(); i += std::string_view(names.data() + i).size() + 1) {
    if (std::string_view(names.data() + i) == ACL_ACCESS) has_acl = true;
  }
  const auto attribute_failed = [&](const char* name, int err) {
    failed = {.part = AccessFailure::attribute, .attr = name};
    return SysError(err);
  };
  // What the directory's default ACL gave the new file, the original never had.
  if (!has_acl && fremovexattr(out_fd, ACL_ACCESS) != 0 && errno != ENODATA && !no_attributes_here(errno)) {
    return attribute_failed(ACL_ACCESS, errno);
  }
  // Until its access is the original's, the new file is its maker's alone
  // (mode 0600). Each step below only ever comes closer to the original's,
  // and what a file system cannot hold at all (a FAT mount has one owner
  // and one mode for all its files) is no failure where the new file has
  // it already, as the original does.
  struct stat now;
  if (fstat(out_fd, &now) != 0) return last_error();
  // The owner and the group first: a change of either may clear the
  // set-id bits, which the mode then sets.
  if (SysError err = copy_owner(out_fd, now, info, failed)) return err;
  // The access ACL before the mode: setting it sets the permission bits
  // too, and with the mode first the owning group would have the ACL
  // mask's rights until then.
  std::string value, there;
  if (has_acl) {
    if (int rc = get_attribute(in_fd, ACL_ACCESS, value); rc != 0 && rc != ENODATA)
      return attribute_failed(ACL_ACCESS, rc);
    if (!value.empty() && fsetxattr(out_fd, ACL_ACCESS, value.data(), value.size(), 0) != 0) {
      return attribute_failed(ACL_ACCESS, errno);
    }
  }
  // A new owner or group may have cleared set-id bits, and an ACL set the
  // permission bits: only then is the mode looked at again.
  if ((has_acl || now.st_uid != info.owner || now.st_gid != info.group) && fstat(out_fd, &now) != 0) {
    return last_error();
  }
  if ((now.st_mode & 07777) != (info.mode & 07777) && fchmod(out_fd, static_cast<mode_t>(info.mode)) != 0) {
    return last_error();
  }
  for (std::size_t i = 0; i < names.size(); i += std::string_view(names.data() + i).size() + 1) {
    const char* name = names.data() + i;
    if (stays_behind(name) || std::string_view(name) == ACL_ACCESS) continue;
    if (int rc = get_attribute(in_fd, name, value); rc != 0) {
      if (rc == ENODATA) continue;  // removed since it was listed
      return attribute_failed(name, rc);
    }
    // A label the new file already has (one inherited from the directory,
    // say) needs no permission to set again.
    if (get_attribute(out_fd, name, there) == 0 && there == value) continue;
    if (fsetxattr(out_fd, name, value.data(), value.size(), 0) != 0) return attribute_failed(name, errno);
  }
  return {};
}

bool still_the_file(const FileHandle& dir, const std::string& name, const FileInfo& info, bool contents) {
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const FileInfo now = info_of(st);
  return contents ? same_state(now, info) : now.id == info.id;
}

std::int64_t stamp_clock_ns() {
  timespec now{};
#ifdef CLOCK_REALTIME_COARSE
  // The clock Linux stamps files with: a change made in the same tick
  // gets this very time.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

SysError dir_stamp(const FileHandle& dir, DirStamp& stamp, bool& gone) {
  struct stat st;
  if (fstat(dir.get(), &st) != 0) return last_error();
  stamp.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  gone = st.st_nlink == 0;
  return {};
}

bool dir_stamps_trusted() { return true; }

SysError file_info(const FileHandle& file, FileInfo& info) {
  struct stat st;
  if (fstat(file.get(), &st) != 0) return last_error();
  info = info_of(st);
  return {};
}

SysError copy_prefix(const FileHandle& in, const FileHandle& out, std::uint64_t len, bool& read_side) {
  const int in_fd = in.get(), out_fd = out.get();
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
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, len - static_cast<std::uint64_t>(pos)));
    ssize_t r = pread(in_fd, buf, want, pos);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_side = true;
      return SysError(r == 0 ? EIO : errno);  // the file got shorter under us
    }
    for (ssize_t done = 0; done < r;) {
      ssize_t w = write(out_fd, buf + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        read_side = false;
        return SysError(w == 0 ? EIO : errno);
      }
      done += w;
    }
    pos += r;
  }
  return {};
}

SysError copy_prefix(const FileHandle& in, OutStream& out, std::uint64_t len, bool& read_side) {
  const int in_fd = in.get();
  char buf[65536];
  for (std::uint64_t pos = 0; pos < len;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, len - pos));
    ssize_t r = pread(in_fd, buf, want, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      read_side = true;
      return SysError(r == 0 ? EIO : errno);
    }
    out.write(buf, static_cast<std::size_t>(r));
    if (out.failed()) {
      read_side = false;
      return out.error();
    }
    pos += static_cast<std::uint64_t>(r);
  }
  return {};
}

SysError delete_file(const FileHandle& dir, const std::string& name) {
  return unlinkat(dir.get(), name.c_str(), 0) == 0 ? SysError() : last_error();
}

SysError prepare_to_replace(FileHandle&) { return {}; }

SysError rename_file(const FileHandle& dir, const std::string& from, const std::string& to) {
  return renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) == 0 ? SysError() : last_error();
}

unsigned process_id() { return static_cast<unsigned>(getpid()); }

bool is_directory(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kelvrep
