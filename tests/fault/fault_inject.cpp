// Test-only library, preloaded into the program under test: makes chosen
// calls fail once. KELVREP_FAULT="call:nth:errno[:filter]" fails the nth
// call of that kind whose path contains filter (for calls on a descriptor:
// the path it was opened with); up to four such faults, separated by ';'. Calls: open or openat (without O_CREAT),
// create (O_CREAT), read, pread, write, close, rename, unlink, chdir,
// fchdir, opendir, fchmod, fchown, copy_file_range, fsetxattr, fremovexattr,
// madvise.
//
// KELVREP_HOOK="call:nth[:filter]" with KELVREP_HOOK_RUN="shell command"
// runs the command (in the program's current directory, without this
// library) just before the nth such call is made, and waits for it: a race
// made to happen at a chosen moment.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

struct Fault {
  char call[32] = "";
  long nth = 0;
  int err = 0;
  char filter[256] = "";
  long seen = 0;
};

constexpr int MAX_FAULTS = 4;
Fault g_faults[MAX_FAULTS];
int g_count = 0;
bool g_parsed = false;
constexpr int MAX_FD = 1024;
char g_paths[MAX_FD][512];

int errno_named(const char* name) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},        {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EXDEV", EXDEV},
               {"EMFILE", EMFILE},  {"EFBIG", EFBIG},   {"EPERM", EPERM},   {"ENOENT", ENOENT},
               {"EINVAL", EINVAL},  {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"ENAMETOOLONG", ENAMETOOLONG},
               {"ENOTSUP", ENOTSUP}};
  for (const auto& n : names) {
    if (strcmp(n.name, name) == 0) return n.value;
  }
  char* end = nullptr;
  long v = strtol(name, &end, 10);
  if (end == name || *end != '\0' || v <= 0) {
    // A fault that silently became "no error" would test nothing.
    fprintf(stderr, "fault library: unknown errno name %s\n", name);
    _exit(99);
  }
  return static_cast<int>(v);
}

void parse_one(char* spec) {
  if (g_count == MAX_FAULTS) return;
  char* save = nullptr;
  const char* call = strtok_r(spec, ":", &save);
  const char* nth = strtok_r(nullptr, ":", &save);
  const char* err = strtok_r(nullptr, ":", &save);
  const char* filter = strtok_r(nullptr, "", &save);
  if (call == nullptr || nth == nullptr || err == nullptr) return;
  Fault& f = g_faults[g_count++];
  snprintf(f.call, sizeof f.call, "%s", call);
  f.nth = atol(nth);
  f.err = errno_named(err);
  if (filter != nullptr) snprintf(f.filter, sizeof f.filter, "%s", filter);
}

void parse() {
  if (g_parsed) return;
  g_parsed = true;
  const char* spec = getenv("KELVREP_FAULT");
  if (spec == nullptr) return;
  char buf[1024];
  snprintf(buf, sizeof buf, "%s", spec);
  char* save = nullptr;
  for (char* one = strtok_r(buf, ";", &save); one != nullptr; one = strtok_r(nullptr, ";", &save)) {
    char copy[512];
    snprintf(copy, sizeof copy, "%s", one);
    parse_one(copy);
  }
}

int g_last_err = 0;

struct Hook {
  char call[32] = "";
  long nth = 0;
  char filter[256] = "";
  long seen = 0;
  bool parsed = false;
} g_hook;

// Runs KELVREP_HOOK_RUN when this is the call KELVREP_HOOK names.
void hook(const char* call, const char* path) {
  if (!g_hook.parsed) {
    g_hook.parsed = true;
    const char* spec = getenv("KELVREP_HOOK");
    if (spec != nullptr) {
      char buf[512];
      snprintf(buf, sizeof buf, "%s", spec);
      char* save = nullptr;
      const char* c = strtok_r(buf, ":", &save);
      const char* n = strtok_r(nullptr, ":", &save);
      const char* f = strtok_r(nullptr, "", &save);
      if (c != nullptr && n != nullptr) {
        snprintf(g_hook.call, sizeof g_hook.call, "%s", c);
        g_hook.nth = atol(n);
        if (f != nullptr) snprintf(g_hook.filter, sizeof g_hook.filter, "%s", f);
      }
    }
  }
  if (g_hook.call[0] == '\0' || strcmp(g_hook.call, call) != 0) return;
  if (g_hook.filter[0] != '\0' && (path == nullptr || strstr(path, g_hook.filter) == nullptr)) return;
  if (++g_hook.seen != g_hook.nth) return;
  const char* cmd = getenv("KELVREP_HOOK_RUN");
  if (cmd == nullptr) return;
  const int saved = errno;
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("LD_PRELOAD");
    unsetenv("KELVREP_FAULT");
    unsetenv("KELVREP_HOOK");
    execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

// True when this call is one to fail; errno is then set.
bool should_fail(const char* call, const char* path) {
  hook(call, path);
  parse();
  for (int i = 0; i < g_count && i < MAX_FAULTS; ++i) {
    Fault& f = g_faults[i];
    if (strcmp(f.call, call) != 0) continue;
    if (f.filter[0] != '\0' && (path == nullptr || strstr(path, f.filter) == nullptr)) continue;
    if (++f.seen != f.nth) continue;
    errno = g_last_err = f.err;
    return true;
  }
  return false;
}

const char* path_of(int fd) { return fd >= 0 && fd < MAX_FD ? g_paths[fd] : ""; }

void remember(int fd, const char* path) {
  if (fd >= 0 && fd < MAX_FD) snprintf(g_paths[fd], sizeof g_paths[fd], "%s", path);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int do_openat(int dirfd, const char* path, int flags, mode_t mode) {
  if (should_fail((flags & O_CREAT) != 0 ? "create" : "open", path)) return -1;
  static auto real_openat = next<int (*)(int, const char*, int, ...)>("openat");
  int fd = real_openat(dirfd, path, flags, mode);
  remember(fd, path);
  return fd;
}

}  // namespace

extern "C" {

// The mode argument, which is there only with O_CREAT.
#define MODE_ARGUMENT(flags, mode)               \
  mode_t mode = 0;                               \
  if (((flags)&O_CREAT) != 0) {                  \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode = static_cast<mode_t>(va_arg(ap, int)); \
    va_end(ap);                                  \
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

ssize_t read(int fd, void* buf, size_t n) {
  if (should_fail("read", path_of(fd))) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  if (should_fail("pread", path_of(fd))) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, n, off);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t off) {
  if (should_fail("pread", path_of(fd))) return -1;
  static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return real(fd, buf, n, off);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (should_fail("write", path_of(fd))) return -1;
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t len, unsigned flags) {
  if (should_fail("copy_file_range", path_of(in))) return -1;
  static auto real = next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  return real(in, in_off, out, out_off, len, flags);
}

int close(int fd) {
  static auto real = next<int (*)(int)>("close");
  if (should_fail("close", path_of(fd))) {
    real(fd);  // the descriptor goes all the same, as it does on Linux
    remember(fd, "");
    errno = g_last_err;
    return -1;
  }
  remember(fd, "");
  return real(fd);
}

int rename(const char* from, const char* to) {
  if (should_fail("rename", to)) return -1;
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int unlink(const char* path) {
  if (should_fail("unlink", path)) return -1;
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int chdir(const char* path) {
  if (should_fail("chdir", path)) return -1;
  static auto real = next<int (*)(const char*)>("chdir");
  return real(path);
}

int fchdir(int fd) {
  if (should_fail("fchdir", path_of(fd))) return -1;
  static auto real = next<int (*)(int)>("fchdir");
  return real(fd);
}

DIR* opendir(const char* path) {
  if (should_fail("opendir", path)) return nullptr;
  static auto real = next<DIR* (*)(const char*)>("opendir");
  return real(path);
}

int fchmod(int fd, mode_t mode) {
  if (should_fail("fchmod", path_of(fd))) return -1;
  static auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  if (should_fail("fchown", path_of(fd))) return -1;
  static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
  return real(fd, uid, gid);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (should_fail("fsetxattr", path_of(fd))) return -1;
  static auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return real(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  if (should_fail("fremovexattr", path_of(fd))) return -1;
  static auto real = next<int (*)(int, const char*)>("fremovexattr");
  return real(fd, name);
}

// Only for a hook: a point in the middle of a mapped file's scan.
int madvise(void* addr, size_t len, int advice) {
  if (should_fail("madvise", nullptr)) return -1;
  static auto real = next<int (*)(void*, size_t, int)>("madvise");
  return real(addr, len, advice);
}

}  // extern "C"
