/*
 * Asks the system through isatty and the TIOCGWINSZ ioctl; a stream with no descriptor behind it
 * counts as no terminal and has width 0.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvrep {

bool is_terminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

bool takes_escape_sequences(std::FILE*) { return true; }

void clear_console(std::FILE*) {}

int terminal_width(std::FILE* stream) {
  struct winsize size {};
  const int fd = fileno(stream);
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace kelvrep
