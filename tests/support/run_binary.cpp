/*
 * Runs the built program as a child process and hands back its exit status and what it wrote.
 * run_kelvrep prepares pipes, environment and arguments, forks, lets the child set its own user,
 * limits and descriptors before the exec, then feeds input and collects output in one poll loop
 * until it can reap the child. Failures in the test's own process throw, while a child that cannot
 * be set up reports through exit statuses 124 to 127. fault_env and hook_env build settings for
 * RunOptions::env, and give_away prepares files for an unprivileged run, so it has to come before
 * that run.
 */
#include "support/run_binary.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <stdexcept>

namespace test {

const char* kelvrep_binary() { return KELVREP_BINARY; }

// run_kelvrep recognises the LD_PRELOAD entry by its prefix and by default pins such a run to one
// processor.
std::vector<std::string> fault_env(const std::string& fault) {
  // A sanitized program wants its runtime first among the libraries; the
  // fault library only wraps calls and does not mind where it comes.
  return {"LD_PRELOAD=" KELVREP_FAULT_LIBRARY, "KELVREP_FAULT=" + fault, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Keeps the lowest-numbered processor this process is already allowed, so a restricted mask is
// respected: {2, 3} becomes {2}. Where the mask cannot be read, nothing changes.
void pin_to_one_processor() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
    return;
  }
}

// Joined with fault_env's list, the repeated names carry equal values, so it does not matter that
// the later putenv replaces the earlier.
std::vector<std::string> hook_env(const std::string& hook, const std::string& command) {
  return {"LD_PRELOAD=" KELVREP_FAULT_LIBRARY, "KELVREP_HOOK=" + hook, "KELVREP_HOOK_RUN=" + command,
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

namespace {

// Close-on-exec matters here: a program that inherited the writing end of its own input pipe would
// never see that input end. The dup2 copies on 0 to 2 do not carry the flag.
void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// A pseudo-terminal of width columns that changes no byte written to it:
// its two ends, the one to read and the one the program writes to.
void make_terminal(int width, int& reader, int& writer) {
  reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) throw std::runtime_error("posix_openpt failed");
  const char* name = ptsname(reader);
  writer = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (writer < 0) throw std::runtime_error("opening the pseudo-terminal failed");
  struct termios raw {};
  if (tcgetattr(writer, &raw) != 0) throw std::runtime_error("tcgetattr failed");
  // Without raw mode the terminal would turn each "\n" written into "\r\n" and the captured text
  // would differ.
  cfmakeraw(&raw);
  if (tcsetattr(writer, TCSANOW, &raw) != 0) throw std::runtime_error("tcsetattr failed");
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(width);
  size.ws_row = 24;
  if (ioctl(writer, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
}

}  // namespace

namespace {

// Hands everything below the open directory dir to the unprivileged user,
// by descriptor, so that trees too deep for a path are handed over too.
void give_below(int dir) {
  // From here the stream owns dir, and closedir closes it. One descriptor stays open per level
  // while the recursion goes down.
  DIR* d = fdopendir(dir);
  if (d == nullptr) throw std::runtime_error("fdopendir failed");
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    if (fchownat(dirfd(d), n.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::runtime_error("fchownat failed");
    }
    // Files and links fail to open with these flags, which is how the recursion passes over them.
    // Their owner has been changed already, a link's own and not its target's.
    int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) give_below(sub);
  }
  closedir(d);
}

}  // namespace

void give_away(const std::string& path) {
  if (geteuid() != 0) return;
  if (lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) throw std::runtime_error("lchown failed");
  // The path must be a directory itself: a plain file or a link makes this open fail and throws.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) throw std::runtime_error("open failed");
  give_below(fd);
}

RunResult run_kelvrep(const std::vector<std::string>& args, const RunOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  int terminal = -1, terminal_end = -1;
  if (options.err_terminal_width > 0) make_terminal(options.err_terminal_width, terminal, terminal_end);
  // Made before the fork: the child only hands them on.
  std::vector<std::string> env = options.env;
  // A preload the caller asked for is kept, and workers then adds just the processor count to it.
  bool preloaded = false;
  for (const std::string& e : env) preloaded = preloaded || e.rfind("LD_PRELOAD=", 0) == 0;
  if (options.workers > 0) {
    if (!preloaded)
      env.insert(env.end(), {"LD_PRELOAD=" KELVREP_FAULT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"});
    env.push_back("KELVREP_FAULT_CPUS=" + std::to_string(options.workers));
    preloaded = true;
  }
  // An explicit 1 pins and an explicit 0 does not. With the default -1 a preloaded run is pinned
  // unless it has several workers: workers = 1 pins, workers = 4 does not.
  const bool pin = options.processors == 1 || (options.processors < 0 && preloaded && options.workers <= 1);
  // The pointers lead into strings owned by options, args and the binary's name, which outlive the
  // exec. With through set, argv[0] is the wrapping command.
  std::vector<char*> argv;
  for (const std::string& a : options.through) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(kelvrep_binary()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.unprivileged && geteuid() == 0) {
      // Groups go first, while the child is still root: after setuid it would have no right to
      // change them. An empty list drops root's other groups.
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(options.gid) != 0) _exit(125);
      if (options.processes_limit >= 0) {
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.processes_limit);
        if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(124);
      }
      if (setuid(options.uid) != 0) _exit(125);
    }
    // Done as the final user, so a directory closed to that user ends in 126, which out_of_reach
    // looks for.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer instead of copying, so env must live until the exec. Of two
    // settings with one name the later wins.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (options.file_size_limit >= 0) {
      // SIGXFSZ stays as it is: what the program makes of it is tested.
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(124);
    }
    // Descriptors already open above the limit stay usable, so the pipe ends can still be
    // duplicated below.
    if (options.open_files_limit >= 0) {
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.open_files_limit);
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(124);
    }
    // Ignored signals stay ignored across an exec.
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    if (pin) pin_to_one_processor();
    dup2(in[0], 0);
    if (terminal_end >= 0) {
      // A given stdout_fd comes before the terminal, and the terminal before the pipe.
      dup2(options.stdout_fd >= 0 ? options.stdout_fd : options.err_to_out ? terminal_end : out[1], 1);
      dup2(terminal_end, 2);
    } else {
      dup2(options.stdout_fd >= 0 ? options.stdout_fd : out[1], 1);
      // Descriptor 1 must be in place first, since 2 may copy it: with stdout_fd and err_to_out
      // both streams reach stdout_fd.
      dup2(options.err_to_out ? 1 : err[1], 2);
    }
    // Undoes the ignoring inherited from the test, which would otherwise last through the exec.
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers the child copied from the test.
    _exit(127);
  }
  // While the test held a writing end itself, reading that pipe would never come to an end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (terminal >= 0) {
    // Read from the terminal instead; it reports the end (EIO) once the
    // program and all it started have closed it.
    close(terminal_end);
    close(err[0]);
    err[0] = terminal;
  }

  RunResult result;
  std::size_t written = 0;
  int in_fd = in[1];
  fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);  // a full pipe must not block the loop
  // With nothing to feed, closing at once gives the program an immediate end of input.
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int open_outputs = 2;
  char buf[65536];
  // All three streams are served together, because a program blocked on a full output pipe would
  // stop reading its input, and both sides would wait forever. With stdout_fd set, the unused
  // output pipe ends once the exec closes the child's copies.
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd fds[3];
    nfds_t nf = 0;
    if (out[0] >= 0) fds[nf++] = {.fd = out[0], .events = POLLIN, .revents = 0};
    if (err[0] >= 0) fds[nf++] = {.fd = err[0], .events = POLLIN, .revents = 0};
    if (in_fd >= 0) fds[nf++] = {.fd = in_fd, .events = POLLOUT, .revents = 0};
    if (poll(fds, nf, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (nfds_t i = 0; i < nf; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A short write goes on from written in the next round, and EAGAIN is tried again. Another
        // error, such as EPIPE from a program that stopped reading, gives up the rest of the input
        // without failing the run.
        if ((w < 0 && errno != EAGAIN) || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else {
        // Zero bytes or an error, such as the terminal's EIO, counts as the end of this stream.
        close(fds[i].fd);
        (fds[i].fd == out[0] ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A program killed by SIGKILL (9) gives 137, the same as one that exits with 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace test
