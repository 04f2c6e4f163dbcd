#include "platform/terminal.h"

#include <io.h>

#include "platform/win32/layer.h"

namespace kelvrep {

bool is_terminal(std::FILE* stream) {
  // _isatty says yes to the NUL device too; a console has a mode.
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  const intptr_t h = _get_osfhandle(fd);
  DWORD mode = 0;
  return h != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode) != 0;
}

}  // namespace kelvrep
