#include "platform/terminal.h"

#include <unistd.h>

namespace kelvrep {

bool is_terminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

bool takes_escape_sequences(std::FILE*) { return true; }

void clear_console(std::FILE*) {}

}  // namespace kelvrep
