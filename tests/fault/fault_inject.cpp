// Test-only library, preloaded into the program under test: makes chosen
// calls fail once. KELVREP_FAULT="call:when:errno[:filter]" fails a call of
// that kind whose full path matches filter (a relative path is taken as the
// program's current directory, or for a call relative to a directory's
// descriptor that directory, says it is; for calls on a descriptor: the
// full path it was opened with; for link, the new name or the name of the
// file linked); up to four such faults, separated by ';'. In place of an
// errno, SLOW makes each such call wait 20 ms and then be made: a disk that
// takes its time.
//
// The filter matches a path that contains it; one that starts with '='
// matches only the whole path or its last names: "=sub/b.txt" matches
// "sub/b.txt" and "/tmp/d/sub/b.txt", not "sub/b.txt~" or "xsub/b.txt".
//
// When the call is made, as one of:
//   after=CALL/TEXT  the first such call made after the first CALL whose
//                    path contains TEXT (a filter as above: "=b.txt" too);
//                    "create:after=open/b.txt:EACCES" fails the first
//                    create once b.txt is opened, whatever came before;
//   N                the Nth such call in the order the program makes
//                    them, or every one when N is 0. Only 1 and 0 are
//                    safe from how many other calls the program makes:
//                    any other count is best said by a filter or an
//                    anchor, and is kept for the runs that mean a count
//                    ("write:9": a write well into the file).
// Calls: open, openat (without O_CREAT) or openat2, reopen (a file opened again
// through its entry under /proc, known by the name it was opened by),
// create (O_CREAT, or a file made without a name, O_TMPFILE, which is
// known as DIR/(unnamed).CTN until link gives it a name), read, pread, write, close, link (linkat),
// rename, unlink (unlinkat too), stat (fstatat), access (faccessat), chdir, fchdir, opendir
// (fdopendir too), fchmod, fchown,
// copy_file_range, fsetxattr, fremovexattr, fsync, fdatasync, madvise,
// lease (a read lease asked of fcntl, refused as where the system gives
// none), uring (making an io_uring, which a fault on fsync or fdatasync refuses
// too), openat2 (refused as a system without it refuses it).
//
// KELVREP_HOOK="call:when[:filter]" with KELVREP_HOOK_RUN="shell command"
// runs the command (without this library, in the directory the call's path
// is relative to: the directory of a call relative to a descriptor, the
// directory of the file of a call on a descriptor, else the program's
// current directory) just before that call is made, and waits for it: a
// race made to happen at a chosen moment. "when" is as for a fault, N
// never 0.
//
// KELVREP_COUNT_FILE=path: at exit, the library writes there how many
// copy_file_range calls were made and how many bytes they copied,
// "copy_file_range CALLS BYTES\n", so that a test sees that the system
// copied what it should have, and then how many flushes were asked of
// fdatasync, "fdatasync CALLS\n" (those through an io_uring are not). KELVREP_FAULT_SHARES=1 makes fstatfs tell
// of every file system that it is btrfs, one that shares blocks, so that
// the program copies as it would there.
//
// KELVREP_FAULT_CPUS=N makes sched_getaffinity report processors 0 to N-1,
// so that the program starts as many workers as it would on N processors,
// whatever the machine or the affinity it runs with.
//
// The program calls all of these from several threads at once. The counts
// are atomic, so the nth call is exactly one call even across threads; the
// settings are read once; the paths by descriptor are read without a lock.
// Nothing here takes a lock that a call it wraps could need again (an
// error message, or a signal handler's unlink, comes back through it).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <atomic>

extern char** environ;

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The call a fault or the hook is aimed at: the nth of its kind, or the
// first after the anchor, the first call of another kind on a given path.
struct Target {
  char call[32] = "";
  long nth = 0;
  char filter[256] = "";
  char anchor_call[32] = "";
  char anchor_filter[256] = "";
  std::atomic<long> seen{0};
  std::atomic<bool> anchored{false};
  std::atomic<bool> taken{false};
};

struct Fault {
  Target target;
  int err = 0;
};

struct Hook {
  Target target;
  const char* command = nullptr;
};

// Written once, under g_once, and only read after.
constexpr int MAX_FAULTS = 4;
Fault g_faults[MAX_FAULTS];
int g_count = 0;
Hook g_hook;
int g_cpus = 0;
bool g_shares = false;
const char* g_count_file = nullptr;
std::atomic<long> g_copy_calls{0};
std::atomic<long> g_fdatasync_calls{0};
std::atomic<long long> g_copy_bytes{0};
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Straight to the next write: a message through our own would come back
// here while the settings are still being read.
[[noreturn]] void die(const char* what, const char* name) {
  char msg[256];
  const int n = snprintf(msg, sizeof msg, "fault library: %s %s\n", what, name);
  auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (real_write != nullptr && n > 0) (void)real_write(2, msg, static_cast<size_t>(n));
  _exit(99);
}

// Not an errno: the call is only slowed down.
constexpr int SLOW = -1;

int errno_named(const char* name) {
  if (strcmp(name, "SLOW") == 0) return SLOW;
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},         {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
               {"EMFILE", EMFILE},   {"EFBIG", EFBIG},   {"EPERM", EPERM},   {"ENOENT", ENOENT},
               {"EINVAL", EINVAL},   {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"ENAMETOOLONG", ENAMETOOLONG},
               {"ENOTSUP", ENOTSUP}, {"ENOSYS", ENOSYS}, {"EBUSY", EBUSY},   {"EAGAIN", EAGAIN},
               {"E2BIG", E2BIG}};
  for (const auto& n : names) {
    if (strcmp(n.name, name) == 0) return n.value;
  }
  char* end = nullptr;
  long v = strtol(name, &end, 10);
  // A fault that silently became "no error" would test nothing.
  if (end == name || *end != '\0' || v <= 0) die("unknown errno name", name);
  return static_cast<int>(v);
}

// "N" or "after=CALL/TEXT".
void parse_when(Target& t, const char* when) {
  constexpr const char AFTER[] = "after=";
  if (strncmp(when, AFTER, strlen(AFTER)) != 0) {
    char* end = nullptr;
    t.nth = strtol(when, &end, 10);
    // A count that silently became 0 would fail every call.
    if (end == when || *end != '\0' || t.nth < 0) die("bad count", when);
    return;
  }
  const char* anchor = when + strlen(AFTER);
  const char* slash = strchr(anchor, '/');
  if (slash == nullptr || slash == anchor || slash[1] == '\0' || static_cast<size_t>(slash - anchor) >= sizeof t.call) {
    die("bad anchor, not CALL/TEXT:", anchor);
  }
  snprintf(t.anchor_call, sizeof t.anchor_call, "%.*s", static_cast<int>(slash - anchor), anchor);
  snprintf(t.anchor_filter, sizeof t.anchor_filter, "%s", slash + 1);
}

void parse_target(Target& t, const char* call, const char* when, const char* filter) {
  snprintf(t.call, sizeof t.call, "%s", call);
  parse_when(t, when);
  if (filter != nullptr) snprintf(t.filter, sizeof t.filter, "%s", filter);
}

void parse_fault(char* one) {
  if (g_count == MAX_FAULTS) return;
  char* save = nullptr;
  const char* call = strtok_r(one, ":", &save);
  const char* when = strtok_r(nullptr, ":", &save);
  const char* err = strtok_r(nullptr, ":", &save);
  const char* filter = strtok_r(nullptr, "", &save);
  if (call == nullptr || when == nullptr || err == nullptr) return;
  Fault& f = g_faults[g_count++];
  parse_target(f.target, call, when, filter);
  f.err = errno_named(err);
}

void parse_hook(char* spec) {
  char* save = nullptr;
  const char* call = strtok_r(spec, ":", &save);
  const char* when = strtok_r(nullptr, ":", &save);
  const char* filter = strtok_r(nullptr, "", &save);
  if (call == nullptr || when == nullptr) return;
  parse_target(g_hook.target, call, when, filter);
}

void parse() {
  char buf[1024];
  if (const char* spec = getenv("KELVREP_FAULT")) {
    snprintf(buf, sizeof buf, "%s", spec);
    char* save = nullptr;
    for (char* one = strtok_r(buf, ";", &save); one != nullptr; one = strtok_r(nullptr, ";", &save)) {
      parse_fault(one);
    }
  }
  if (const char* spec = getenv("KELVREP_HOOK")) {
    snprintf(buf, sizeof buf, "%s", spec);
    parse_hook(buf);
    g_hook.command = getenv("KELVREP_HOOK_RUN");
  }
  g_count_file = getenv("KELVREP_COUNT_FILE");
  if (const char* shares = getenv("KELVREP_FAULT_SHARES")) g_shares = strcmp(shares, "1") == 0;
  if (const char* cpus = getenv("KELVREP_FAULT_CPUS")) {
    char* end = nullptr;
    const long n = strtol(cpus, &end, 10);
    if (end == cpus || *end != '\0' || n <= 0 || n > CPU_SETSIZE) die("bad processor count", cpus);
    g_cpus = static_cast<int>(n);
  }
}

void settings() { pthread_once(&g_once, parse); }

// At exit: the counts, written straight, past this library's wrappers.
__attribute__((destructor)) void write_counts() {
  settings();
  if (g_count_file == nullptr) return;
  static auto real_open = next<int (*)(const char*, int, ...)>("open");
  static auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = next<int (*)(int)>("close");
  char line[128];
  const int n = snprintf(line, sizeof line, "copy_file_range %ld %lld\nfdatasync %ld\n", g_copy_calls.load(),
                         g_copy_bytes.load(), g_fdatasync_calls.load());
  const int fd = real_open(g_count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (n > 0) (void)real_write(fd, line, static_cast<size_t>(n));
  real_close(fd);
}

// The path each descriptor was opened with. Read on every call on a
// descriptor, by any thread, and in signal handlers, so readers take no
// lock: a version that is odd while the path is written, and a reader that
// saw it change reads again.
constexpr int MAX_FD = 1024;
constexpr size_t PATH_KEPT = 512;
struct PathSlot {
  std::atomic<unsigned> version{0};
  std::atomic<char> path[PATH_KEPT] = {};
};
PathSlot g_paths[MAX_FD];

void remember(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FD) return;
  PathSlot& s = g_paths[fd];
  // Two writers of one slot are a close and the open that is given its
  // number next: the second waits. One that never gets in (a handler that
  // came in on top of the writer) leaves the slot as it was.
  unsigned v = s.version.load(std::memory_order_relaxed);
  for (int tries = 0;; ++tries) {
    if ((v & 1) == 0 &&
        s.version.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      break;
    }
    if (tries == 100000) return;
    sched_yield();
    v = s.version.load(std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_release);
  size_t i = 0;
  for (; i + 1 < PATH_KEPT && path[i] != '\0'; ++i) s.path[i].store(path[i], std::memory_order_relaxed);
  s.path[i].store('\0', std::memory_order_relaxed);
  s.version.store(v + 2, std::memory_order_release);
}

// Where path names a descriptor by its entry under /proc (the process's
// or the thread's), the number; else null.
const char* proc_fd(const char* path) {
  for (const char* dir : {"/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (strncmp(path, dir, strlen(dir)) == 0) return path + strlen(dir);
  }
  return nullptr;
}

// Copies fd's path into out; "" when it is not known.
const char* path_of(int fd, char (&out)[PATH_KEPT]) {
  out[0] = '\0';
  if (fd < 0 || fd >= MAX_FD) return out;
  const PathSlot& s = g_paths[fd];
  for (int tries = 0; tries < 1000; ++tries) {
    const unsigned before = s.version.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      size_t i = 0;
      while (i + 1 < PATH_KEPT && (out[i] = s.path[i].load(std::memory_order_relaxed)) != '\0') ++i;
      out[i] = '\0';
      std::atomic_thread_fence(std::memory_order_acquire);
      if (s.version.load(std::memory_order_relaxed) == before) return out;
    }
    sched_yield();
  }
  out[0] = '\0';
  return out;
}

// Whether any fault or the hook is set: only then are paths made full.
bool any_set() {
  settings();
  return g_count > 0 || g_hook.target.call[0] != '\0';
}

// The directory dirfd (AT_FDCWD: the current one) as a full path, into
// out; "" when it cannot be told.
void dir_path(int dirfd, char (&out)[PATH_KEPT]) {
  out[0] = '\0';
  if (dirfd == AT_FDCWD) {
    if (getcwd(out, sizeof out) == nullptr) out[0] = '\0';
    return;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", dirfd);
  const ssize_t n = readlink(self, out, sizeof out - 1);
  out[n > 0 ? n : 0] = '\0';
}

// path, relative to dirfd, as a full path, into out; path itself when no
// fault or hook could want it.
const char* full_path(int dirfd, const char* path, char (&out)[PATH_KEPT]) {
  if (path == nullptr || path[0] == '/' || !any_set()) return path;
  dir_path(dirfd, out);
  if (out[0] == '\0') return path;
  const char* rest = path;
  while (rest[0] == '.' && rest[1] == '/') rest += 2;
  if (rest[0] == '\0' || strcmp(rest, ".") == 0) return out;
  const size_t len = strlen(out);
  snprintf(out + len, sizeof out - len, "%s%s", len > 0 && out[len - 1] == '/' ? "" : "/", rest);
  return out;
}

// The directory of the full path path, into out; "" for none.
const char* dir_of(const char* path, char (&out)[PATH_KEPT]) {
  out[0] = '\0';
  if (path == nullptr || path[0] != '/') return out;
  snprintf(out, sizeof out, "%s", path);
  char* slash = strrchr(out, '/');
  if (slash == out) slash[1] = '\0';
  if (slash != nullptr && slash != out) *slash = '\0';
  return out;
}

// Whether path ends in the names of whole: all of it, or after a '/'.
bool ends_in_names(const char* path, const char* whole) {
  const size_t n = strlen(path), k = strlen(whole);
  if (k > n || strcmp(path + n - k, whole) != 0) return false;
  return k == n || path[n - k - 1] == '/';
}

bool matches(const char* want_call, const char* filter, const char* call, const char* path) {
  if (want_call[0] == '\0' || strcmp(want_call, call) != 0) return false;
  if (filter[0] == '\0') return true;
  if (path == nullptr) return false;
  return filter[0] == '=' ? ends_in_names(path, filter + 1) : strstr(path, filter) != nullptr;
}

// Whether this call is the one t is aimed at; a call that is not may be
// its anchor. Exactly one call is the one, across threads: the count and
// the anchor are atomic. An anchor's own call is never the one it anchors.
bool aimed_at(Target& t, const char* call, const char* path) {
  if (t.anchor_call[0] == '\0') {
    if (!matches(t.call, t.filter, call, path)) return false;
    const long n = t.seen.fetch_add(1, std::memory_order_relaxed) + 1;
    return t.nth == 0 || n == t.nth;
  }
  if (t.anchored.load(std::memory_order_acquire)) {
    return matches(t.call, t.filter, call, path) && !t.taken.exchange(true, std::memory_order_acq_rel);
  }
  if (matches(t.anchor_call, t.anchor_filter, call, path)) t.anchored.store(true, std::memory_order_release);
  return false;
}

// Whether a call of this kind can be a target or an anchor: a call on a
// descriptor looks up its path only then.
bool names(const Target& t, const char* call) { return strcmp(t.call, call) == 0 || strcmp(t.anchor_call, call) == 0; }

// The environment of the hook's command: this process's, less what would
// load this library into it again. Made before the command is started, so
// that nothing is allocated on the way.
constexpr int MAX_ENV = 4096;
char* g_hook_env[MAX_ENV];

void make_hook_env() {
  static const char* const dropped[] = {"LD_PRELOAD=", "KELVREP_FAULT=", "KELVREP_HOOK=", "KELVREP_FAULT_CPUS="};
  int n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && n + 1 < MAX_ENV; ++e) {
    bool drop = false;
    for (const char* d : dropped) drop = drop || strncmp(*e, d, strlen(d)) == 0;
    if (!drop) g_hook_env[n++] = *e;
  }
  g_hook_env[n] = nullptr;
}

// Runs KELVREP_HOOK_RUN, in the directory dir (null or "": the current
// one), when this is the call KELVREP_HOOK names. The count lets exactly
// one call through; the lock keeps the start and the wait of a command
// apart from any other's all the same.
void hook(const char* call, const char* path, const char* dir) {
  if (!aimed_at(g_hook.target, call, path)) return;
  if (g_hook.target.nth == 0 && g_hook.target.anchor_call[0] == '\0') return;
  if (g_hook.command == nullptr) return;
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  const int saved = errno;
  pthread_mutex_lock(&lock);
  make_hook_env();
  char sh[] = "sh", dash_c[] = "-c";
  char* argv[] = {sh, dash_c, const_cast<char*>(g_hook.command), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (dir != nullptr && dir[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, dir);
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, g_hook_env) == 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  pthread_mutex_unlock(&lock);
  errno = saved;
}

// The errno this call is to fail with (and errno is set to it), or 0. path
// is full; dir is the directory it is relative to, for the hook.
int fails(const char* call, const char* path, const char* dir = nullptr) {
  settings();
  hook(call, path, dir);
  for (int i = 0; i < g_count; ++i) {
    Fault& f = g_faults[i];
    if (!aimed_at(f.target, call, path)) continue;
    if (f.err == SLOW) {
      usleep(20000);
      continue;
    }
    errno = f.err;
    return f.err;
  }
  return 0;
}

// The same for a call on a descriptor, whose path is looked up only when a
// fault or the hook names the call.
int fails(const char* call, int fd) {
  settings();
  bool named = names(g_hook.target, call);
  for (int i = 0; i < g_count; ++i) named = named || names(g_faults[i].target, call);
  if (!named) return 0;
  char path[PATH_KEPT], dir[PATH_KEPT];
  path_of(fd, path);
  return fails(call, path, dir_of(path, dir));
}

// The same for path relative to the directory dirfd.
int fails_at(const char* call, int dirfd, const char* path) {
  if (!any_set()) return 0;
  char full[PATH_KEPT], dir[PATH_KEPT];
  dir_path(dirfd, dir);
  return fails(call, full_path(dirfd, path, full), dir);
}

// The same for path in the directory dirfd, which may be one of those
// directories, held open.
const char* proc_fd(int dirfd, const char* path) {
  if (dirfd == AT_FDCWD || path[0] == '\0' || strspn(path, "0123456789") != strlen(path)) return proc_fd(path);
  char dir[PATH_KEPT];
  path_of(dirfd, dir);
  return strcmp(dir, "/proc/self/fd") == 0 || strcmp(dir, "/proc/thread-self/fd") == 0 ? path : nullptr;
}

// A file made without a name, in the directory path.
bool unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

int do_openat(int dirfd, const char* given, int flags, mode_t mode) {
  char full[PATH_KEPT], dir[PATH_KEPT] = "";
  const char* path = full_path(dirfd, given, full);
  if (any_set()) dir_path(dirfd, dir);
  // Known by ".CTN", as a temporary file is, until it is given a name: a
  // filter can tell its making from that of a named one.
  char named[PATH_KEPT];
  if (unnamed(flags)) snprintf(named, sizeof named, "%s/(unnamed).CTN", path);
  // A file opened again through its own entry goes by the name it had.
  const char* const again = proc_fd(dirfd, given);
  char was[PATH_KEPT] = "";
  if (again != nullptr) {
    // Relative to where the file is, not to the directory under /proc.
    path_of(atoi(again), was);
    dir_of(was, dir);
  }
  const char* call = again != nullptr ? "reopen" : (flags & O_CREAT) != 0 || unnamed(flags) ? "create" : "open";
  if (fails(call, unnamed(flags) ? named : again != nullptr ? was : path, dir) != 0) return -1;
  static auto real_openat = next<int (*)(int, const char*, int, ...)>("openat");
  int fd = real_openat(dirfd, given, flags, mode);
  if (unnamed(flags)) {
    remember(fd, named);
  } else if (again != nullptr) {
    remember(fd, was);
  } else {
    remember(fd, path);
  }
  return fd;
}

// The C library's syscall, looked up without a guarded static. A thread
// that finds another making a static of a function its first time waits
// for it by syscall(SYS_futex), which comes here: a guard here would make
// it wait on itself, over and over, until its stack runs out. Looked up as
// the library is loaded, before any thread; two threads that still look it
// up at once find the same.
using SyscallCall = long (*)(long, ...);
std::atomic<SyscallCall> g_real_syscall{nullptr};

SyscallCall real_syscall() {
  SyscallCall call = g_real_syscall.load(std::memory_order_acquire);
  if (call == nullptr) {
    call = next<SyscallCall>("syscall");
    g_real_syscall.store(call, std::memory_order_release);
  }
  return call;
}

// The settings too are read as the library is loaded, before the program
// can take a signal: a handler that made the first call into the library
// while the settings were being read would wait on itself.
__attribute__((constructor)) void look_up_early() {
  (void)real_syscall();
  settings();
}

// Either size of the call: with KELVREP_FAULT_SHARES, every file system
// says it is btrfs, one that shares blocks.
template <class Buf>
int fstatfs_as(int (*real)(int, Buf*), int fd, Buf* buf) {
  settings();
  const int r = real(fd, buf);
  if (r == 0 && g_shares) buf->f_type = 0x9123683e;
  return r;
}

}  // namespace

extern "C" {

// The mode argument, which is there only with O_CREAT.
#define MODE_ARGUMENT(flags, mode)                \
  mode_t mode = 0;                                \
  if (((flags)&O_CREAT) != 0 || unnamed(flags)) { \
    va_list ap;                                   \
    va_start(ap, flags);                          \
    mode = static_cast<mode_t>(va_arg(ap, int));  \
    va_end(ap);                                   \
  }

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return do_openat(AT_FDCWD, path, flags, mode);
}

// The same entry point under its large-file name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return do_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

// What a build with _FORTIFY_SOURCE calls where the flags are not known
// at compile time; they never ask for a mode.
int __open_2(const char* path, int flags) { return do_openat(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return do_openat(dirfd, path, flags, 0); }
int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));
int __openat64_2(int dirfd, const char* path, int flags) __attribute__((alias("__openat_2")));

// openat2, which the C library has no function for: the program makes
// the system call itself. It is an open as any other ("open"), and a
// fault on "openat2" refuses the call as a system that does not know its
// flags would, so that the program opens the way it does there.
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& v : a) v = va_arg(ap, long);
  va_end(ap);
#ifdef SYS_openat2
  if (number == SYS_openat2) {
    const int dirfd = static_cast<int>(a[0]);
    char full[PATH_KEPT], dir[PATH_KEPT] = "";
    const char* path = full_path(dirfd, reinterpret_cast<const char*>(a[1]), full);
    if (any_set()) dir_path(dirfd, dir);
    if (fails("openat2", path, dir) != 0 || fails("open", path, dir) != 0) return -1;
    const long fd = real_syscall()(number, a[0], a[1], a[2], a[3]);
    remember(static_cast<int>(fd), path);
    return fd;
  }
#endif
  return real_syscall()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (fails("read", fd) != 0) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  if (fails("pread", fd) != 0) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  if (fails("pread", fd) != 0) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return real(fd, buf, n, off);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (fails("write", fd) != 0) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t len, unsigned flags) {
  g_copy_calls.fetch_add(1, std::memory_order_relaxed);
  if (fails("copy_file_range", in) != 0) return -1;
  static auto real = next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  const ssize_t k = real(in, in_off, out, out_off, len, flags);
  if (k > 0) g_copy_bytes.fetch_add(k, std::memory_order_relaxed);
  return k;
}

int fstatfs(int fd, struct statfs* buf) {
  static auto real = next<int (*)(int, struct statfs*)>("fstatfs");
  return fstatfs_as(real, fd, buf);
}

int fstatfs64(int fd, struct statfs64* buf) {
  static auto real = next<int (*)(int, struct statfs64*)>("fstatfs64");
  return fstatfs_as(real, fd, buf);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  const int err = fails("close", fd);
  // Forgotten first: once closed, the number may be another thread's.
  remember(fd, "");
  if (err != 0) {
    real(fd);  // the descriptor goes all the same, as it does on Linux
    errno = err;
    return -1;
  }
  return real(fd);
}

// A look at a name. The checks just before a rename make the first of the
// temporary name: the moment a new file has its name, and nothing of it
// has been checked yet.
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (fails_at("stat", dirfd, path) != 0) return -1;
  static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dirfd, path, st, flags);
}

// Whether the process may write a name: where it may not, the file is
// refused as read-only.
int faccessat(int dirfd, const char* path, int mode, int flags) {
  if (fails_at("access", dirfd, path) != 0) return -1;
  static auto real = next<int (*)(int, const char*, int, int)>("faccessat");
  return real(dirfd, path, mode, flags);
}

int rename(const char* from, const char* to) {
  if (fails_at("rename", AT_FDCWD, to) != 0) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
  if (fails_at("rename", todir, to) != 0) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromdir, from, todir, to);
}

// Whether a fault or the hook names the call.
static bool named(const char* call) {
  settings();
  bool any = strcmp(g_hook.target.call, call) == 0;
  for (int i = 0; i < g_count; ++i) any = any || strcmp(g_faults[i].target.call, call) == 0;
  return any;
}

// Flushes through an io_uring never come back through fsync or fdatasync
// here: where a fault or the hook names either, the program is refused a
// ring (as a container may refuse it) and its threads flush by those calls.
// "uring" fails the ring itself.
struct io_uring;
int io_uring_queue_init(unsigned entries, io_uring* ring, unsigned flags) {
  if (named("fsync") || named("fdatasync")) return -ENOSYS;
  if (fails("uring", "") != 0) return -errno;
  static auto real = next<int (*)(unsigned, io_uring*, unsigned)>("io_uring_queue_init");
  return real(entries, ring, flags);
}

// "uring_submit" fails a submission to the ring, as a system short of
// memory may; what it was to take stays in the ring, as it would.
int io_uring_submit(io_uring* ring) {
  if (fails("uring_submit", "") != 0) return -errno;
  static auto real = next<int (*)(io_uring*)>("io_uring_submit");
  return real(ring);
}

// Gives a file made without a name its name (by the descriptor itself, or
// by its entry under /proc), from which on its descriptor goes by that name.
// A link of an open file (a backup's) is known by the file's name as well:
// "NAME -> NEW".
int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
  int fd = -1;
  if ((flags & AT_EMPTY_PATH) != 0 && oldpath[0] == '\0') {
    fd = olddir;
  } else if (strncmp(oldpath, "/proc/self/fd/", 14) == 0) {
    fd = atoi(oldpath + 14);
  }
  char was[PATH_KEPT] = "", both[2 * PATH_KEPT + 8], old_full[PATH_KEPT], new_full[PATH_KEPT], dir[PATH_KEPT] = "";
  const char* const made = full_path(newdir, newpath, new_full);
  if (any_set()) dir_path(newdir, dir);
  snprintf(both, sizeof both, "%s -> %s", fd >= 0 ? path_of(fd, was) : full_path(olddir, oldpath, old_full), made);
  if (fails("link", both, dir) != 0) return -1;
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int r = real(olddir, oldpath, newdir, newpath, flags);
  if (r != 0) return r;
  // A file given its first name goes by it from then on.
  if (fd >= 0 && strstr(was, "(unnamed)") != nullptr) remember(fd, made);
  return r;
}

int unlink(const char* path) {
  if (fails_at("unlink", AT_FDCWD, path) != 0) return -1;
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (fails_at("unlink", dirfd, path) != 0) return -1;
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dirfd, path, flags);
}

int chdir(const char* path) {
  if (fails_at("chdir", AT_FDCWD, path) != 0) return -1;
  static auto real = next<int (*)(const char*)>("chdir");
  return real(path);
}

int fchdir(int fd) {
  if (fails("fchdir", fd) != 0) return -1;
  static auto real = next<int (*)(int)>("fchdir");
  return real(fd);
}

DIR* opendir(const char* path) {
  if (fails_at("opendir", AT_FDCWD, path) != 0) return nullptr;
  static auto real = next<DIR* (*)(const char*)>("opendir");
  return real(path);
}

// A listing of a directory open as fd, as opendir is of one by its path.
DIR* fdopendir(int fd) {
  if (fails("opendir", fd) != 0) return nullptr;
  static auto real = next<DIR* (*)(int)>("fdopendir");
  return real(fd);
}

int fchmod(int fd, mode_t mode) {
  if (fails("fchmod", fd) != 0) return -1;
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  if (fails("fchown", fd) != 0) return -1;
  static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
  return real(fd, uid, gid);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (fails("fsetxattr", fd) != 0) return -1;
  static auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return real(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  if (fails("fremovexattr", fd) != 0) return -1;
  static auto real = next<int (*)(int, const char*)>("fremovexattr");
  return real(fd, name);
}

int fsync(int fd) {
  if (fails("fsync", fd) != 0) return -1;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  g_fdatasync_calls.fetch_add(1, std::memory_order_relaxed);
  if (fails("fdatasync", fd) != 0) return -1;
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

// Whether fcntl's cmd and arg on fd ask for a read lease that is to be
// refused (errno set).
static bool lease_refused(int fd, int cmd, void* arg) {
  return cmd == F_SETLEASE && reinterpret_cast<uintptr_t>(arg) == F_RDLCK && fails("lease", fd) != 0;
}

// A read lease asked with fcntl (F_SETLEASE) is the call "lease": refused,
// the file is one the system gives no lease on, as another user's is, or
// one on a network file system. Every other fcntl goes through as it is.
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (lease_refused(fd, cmd, arg)) return -1;
  static auto real = next<int (*)(int, int, ...)>("fcntl");
  return real(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (lease_refused(fd, cmd, arg)) return -1;
  static auto real = next<int (*)(int, int, ...)>("fcntl64");
  return real(fd, cmd, arg);
}

// KELVREP_FAULT_CPUS processors, for this process, in place of its own.
int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  settings();
  if (g_cpus == 0 || (pid != 0 && pid != getpid())) {
    static auto real = next<int (*)(pid_t, size_t, cpu_set_t*)>("sched_getaffinity");
    return real(pid, size, set);
  }
  memset(set, 0, size);
  for (size_t cpu = 0; cpu < static_cast<size_t>(g_cpus) && cpu < size * 8; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}

// Only for a hook: a point in the middle of a mapped file's scan.
int madvise(void* addr, size_t len, int advice) {
  if (fails("madvise", nullptr) != 0) return -1;
  static auto real = next<int (*)(void*, size_t, int)>("madvise");
  return real(addr, len, advice);
}

}  // extern "C"
