#include "platform/std_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win32/layer.h"

namespace kelvrep {

namespace {

UINT g_old_output_cp = 0;

void restore_code_page() {
  if (g_old_output_cp != 0) SetConsoleOutputCP(g_old_output_cp);
}

bool missing(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

// A console shows UTF-8 text, the banner's box characters among it, and
// obeys the banner's clear-screen sequence rather than printing it.
void prepare_console(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return;
  SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  if (g_old_output_cp == 0) {
    g_old_output_cp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_code_page);
  }
}

}  // namespace

ClosedStreams guard_standard_descriptors() {
  ClosedStreams closed;
  closed.in = missing(STD_INPUT_HANDLE);
  closed.out = missing(STD_OUTPUT_HANDLE);
  closed.err = missing(STD_ERROR_HANDLE);
  // Every byte passes as it is: no CR LF translation, no stop at ^Z.
  for (int fd = 0; fd < 3; ++fd) (void)_setmode(fd, _O_BINARY);
  prepare_console(STD_OUTPUT_HANDLE);
  prepare_console(STD_ERROR_HANDLE);
  return closed;
}

NativeHandle standard_input() { return win32::native(GetStdHandle(STD_INPUT_HANDLE)); }
NativeHandle standard_output() { return win32::native(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::vector<std::string> program_arguments(int argc, const void* argv) {
  const auto* args = static_cast<wchar_t* const*>(argv);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(win32::narrow(args[i]));
  return out;
}

// Windows has no SIGPIPE: a write to a closed pipe fails and says so.
void ignore_broken_pipes() {}

SysError flush_stream(std::FILE* stream) {
  SetLastError(0);
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return {};
  const DWORD e = GetLastError();
  return SysError(e != 0 ? static_cast<int>(e) : ERROR_WRITE_FAULT);
}

}  // namespace kelvrep
