#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace kelvrep {

namespace {

// Those that end a process by default, less the ones that mean the program
// itself went wrong (SIGSEGV and the like, where nothing can be trusted)
// and those with handlers of their own: SIGPIPE, SIGBUS (a mapped file cut
// short) and the signal that breaks a lease.
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// Read by the handler: the name is written only while armed is 0.
char g_path[4096];
int g_dir = AT_FDCWD;
volatile std::sig_atomic_t g_armed = 0;
char g_backup[4096];
int g_backup_dir = AT_FDCWD;
char g_keep_as[4096];
volatile std::sig_atomic_t g_backup_armed = 0;

// The same for what is written to standard error.
char g_erase[256];
volatile std::sig_atomic_t g_erase_len = 0;

// The same for what is written to standard output.
int g_out = -1;
const char* g_out_bytes = nullptr;
std::size_t g_out_size = 0;

// How deep the thread is in held steps, and an interruption that came
// meanwhile. The handler runs on the thread it interrupts, so each thread
// has its own; they are the program's own, in its initial block, which a
// handler may read.
thread_local volatile std::sig_atomic_t t_held = 0;
thread_local volatile std::sig_atomic_t t_pending = 0;

// Sees to the files, then ends the program by sig as if it had not been
// caught.
void act_on(int sig) {
  if (g_armed != 0) unlinkat(g_dir, g_path, 0);
  // The report's lines up to here, before the progress line's erasure:
  // each goes out whole or not at all.
  for (std::size_t done = 0; g_out >= 0 && done < g_out_size;) {
    const ssize_t n = write(g_out, g_out_bytes + done, g_out_size - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (const std::size_t n = static_cast<std::size_t>(g_erase_len); n > 0) {
    (void)!write(STDERR_FILENO, g_erase, n);
  }
  if (g_backup_armed != 0) {
    if (g_keep_as[0] != '\0') {
      renameat(g_backup_dir, g_backup, g_backup_dir, g_keep_as);
    } else {
      unlinkat(g_backup_dir, g_backup, 0);
    }
  }
  // Installed with SA_NODEFER, the signal is not blocked here: with the
  // handler gone it does what it would have done without it.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void on_interrupt(int sig) {
  if (t_held > 0) {
    t_pending = sig;  // the step ends first
    return;
  }
  act_on(sig);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : SIGNALS) sigaddset(&set, sig);
  return set;
}

}  // namespace

void install_interrupt_cleanup() {
  for (int sig : SIGNALS) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // A call that a held-back interruption broke into goes on.
    sa.sa_flags = SA_NODEFER | SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

void take_file_size_limit_as_error() {
  // Ignored, a write past the limit fails with EFBIG instead of ending the
  // program, and is reported like any failed write.
  signal(SIGXFSZ, SIG_IGN);
}

void set_interrupt_cleanup(const FileHandle& dir, const std::string& path) {
  g_armed = 0;
  if (path.empty() || path.size() >= sizeof g_path) return;
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  g_dir = dir.get();
  g_armed = 1;
}

void set_interrupt_erase(const std::string& bytes) {
  g_erase_len = 0;
  if (bytes.size() >= sizeof g_erase) return;
  // Bytes with a length, not a string: no NUL ends them.
  std::copy(bytes.begin(), bytes.end(), g_erase);
  g_erase_len = static_cast<std::sig_atomic_t>(bytes.size());
}

void set_interrupt_output(std::FILE* stream, const char* bytes, std::size_t size) {
  g_out = stream != nullptr ? fileno(stream) : -1;
  g_out_bytes = bytes;
  g_out_size = size;
}

void set_interrupt_backup(const FileHandle& dir, const std::string& path, const std::string& keep_as) {
  g_backup_armed = 0;
  if (path.empty() || path.size() >= sizeof g_backup || keep_as.size() >= sizeof g_keep_as) return;
  std::memcpy(g_backup, path.c_str(), path.size() + 1);
  g_backup_dir = dir.get();
  std::memcpy(g_keep_as, keep_as.c_str(), keep_as.size() + 1);
  g_backup_armed = 1;
}

InterruptsHeld::InterruptsHeld() {
  t_held = t_held + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

InterruptsHeld::~InterruptsHeld() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_held = t_held - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (t_held == 0 && t_pending != 0) act_on(t_pending);
}

InterruptsBlocked::InterruptsBlocked() {
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

InterruptsBlocked::~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace kelvrep
