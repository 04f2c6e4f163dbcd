#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/posix/layer.h"

namespace kelvrep {

namespace {

bool reopen_if_closed(int fd, int flags) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  int got = open("/dev/null", flags);
  if (got >= 0 && got != fd) {
    dup2(got, fd);
    close(got);
  }
  return true;
}

}  // namespace

ClosedStreams guard_standard_descriptors() {
  ClosedStreams closed;
  // In order: each open takes the lowest free number.
  closed.in = reopen_if_closed(0, O_RDONLY);
  closed.out = reopen_if_closed(1, O_WRONLY);
  closed.err = reopen_if_closed(2, O_WRONLY);
  return closed;
}

NativeHandle standard_input() { return 0; }
NativeHandle standard_output() { return 1; }

std::vector<std::string> program_arguments(int argc, const void* argv) {
  const auto* args = static_cast<char* const*>(argv);
  return std::vector<std::string>(args, args + argc);
}

// A line ends in LF, in a file as in a pipe.
void set_line_ends(std::FILE*, LineEnds) {}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

SysError flush_stream(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return {};
  return posix::last_error();
}

SysError write_stream(std::FILE* stream, std::string_view bytes) {
  errno = 0;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  // The stream keeps no reason of its own, and some count a failed write
  // as written: the write's reason goes first.
  const SysError err = !whole || (errno != 0 && std::ferror(stream) != 0) ? posix::last_error() : SysError();
  const SysError flushed = flush_stream(stream);
  return err ? err : flushed;
}

}  // namespace kelvrep
