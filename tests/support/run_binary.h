#pragma once

#include <string>
#include <vector>

namespace test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd = {};     // empty: the test's own
  std::string input = {};   // fed to standard input through a pipe
  int stdout_fd = -1;       // write standard output here instead of capturing it
  bool err_to_out = false;  // standard error goes where standard output goes (2>&1)
  // Standard error is a terminal (a pseudo-terminal this many columns
  // wide, which passes bytes as they are), what reaches it captured as
  // err; with err_to_out, standard output is that terminal too.
  int err_terminal_width = 0;
  // Run as an ordinary user even when the tests run as root, so that
  // access rights hold; see give_away().
  bool unprivileged = false;
  // Who an unprivileged run is: its user, its primary group and its other
  // groups, by number (no user is added to the system).
  unsigned uid = 65534;
  unsigned gid = 65534;
  std::vector<unsigned> groups = {};
  // A limit on the processes and threads of that user (RLIMIT_NPROC), or -1.
  long long processes_limit = -1;
  // NAME=value settings added to the environment.
  std::vector<std::string> env = {};
  // A file-size limit in bytes (RLIMIT_FSIZE; SIGXFSZ as the test's), or -1.
  long long file_size_limit = -1;
  // A limit on open descriptors (RLIMIT_NOFILE), or -1.
  long long open_files_limit = -1;
  // Signals the program starts with ignored, as under nohup.
  std::vector<int> ignored_signals = {};
  // The processors the program may run on: 0 leaves them as they are; 1
  // pins it to one, so that it runs as it does on one processor. By
  // default 1 when the fault library is preloaded, unless workers asks
  // for more than one.
  int processors = -1;
  // The workers the program starts, whatever the machine: the fault
  // library is preloaded to report this many processors. 0 leaves it be.
  int workers = 0;
  // A command the program is run through: its path and first arguments,
  // then the program and its arguments ("unshare", "-m", ...).
  std::vector<std::string> through = {};
};

// Preloads the fault library so that the given call fails:
// "call:when:errno[:filter]", when "after=CALL/TEXT" or a count (see
// tests/fault/fault_inject.cpp).
std::vector<std::string> fault_env(const std::string& fault);

// Preloads the fault library so that command (a shell command, run in the
// program's current directory) runs just before the call that hook names:
// "call:when[:filter]". Add fault_env's settings to fail calls as well.
std::vector<std::string> hook_env(const std::string& hook, const std::string& command);

// Lets this process, and what it starts, run on one processor only.
void pin_to_one_processor();

// The user an unprivileged run is made as, when the tests run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534;

// An unprivileged run that could not even start: the binary or the test's
// directory is out of that user's reach (say, below a private home).
inline bool out_of_reach(const RunResult& r) { return r.status == 126 || r.status == 127; }

// Hands path and everything below it to that user, when running as root.
void give_away(const std::string& path);

// Runs the built kelvrep with args (argv[0] is supplied) and waits for it.
RunResult run_kelvrep(const std::vector<std::string>& args, const RunOptions& options = {});

// Path of the built binary.
const char* kelvrep_binary();

}  // namespace test
