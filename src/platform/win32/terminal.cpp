/*
 * Answers questions about the console behind a stream and clears it, going through console_behind
 * so that relayed output still finds its console.
 */
#include "platform/terminal.h"

#include "platform/win32/layer.h"

namespace kelvrep {

// _isatty says yes to the NUL device too; a console has a mode.
bool is_terminal(std::FILE* stream) { return win32::console_behind(stream) != nullptr; }

bool takes_escape_sequences(std::FILE* stream) {
  HANDLE h = win32::console_behind(stream);
  DWORD mode = 0;
  // A stream with no console counts as taking them.
  return h == nullptr || (GetConsoleMode(h, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
}

void clear_console(std::FILE* stream) {
  HANDLE h = win32::console_behind(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == nullptr || !GetConsoleScreenBufferInfo(h, &info)) return;
  // Pushes out text still in the stream's buffer before the cells are blanked.
  std::fflush(stream);
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  FillConsoleOutputCharacterW(h, L' ', cells, {0, 0}, &done);
  FillConsoleOutputAttribute(h, info.wAttributes, cells, {0, 0}, &done);
  SetConsoleCursorPosition(h, {0, 0});
}

int terminal_width(std::FILE* stream) {
  HANDLE h = win32::console_behind(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == nullptr || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  // Both edges are inclusive: columns 0 to 79 give 80. This is the visible window, not the wider
  // screen buffer.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace kelvrep
