#include "platform/std_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/utf8.h"
#include "platform/win32/layer.h"
#include "platform/wtf8.h"

namespace kelvrep {

namespace {

bool missing(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// How many leading bytes of s end on a whole UTF-8 sequence: a sequence cut
// by the end of a read waits for the rest.
std::size_t whole_prefix(const std::string& s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t need = utf8_length(c);
    return need > back ? s.size() - back : s.size();
  }
  return s.size();
}

// Standard output and standard error, where they are a console, go through
// a pipe to a thread that writes them with WriteConsoleW: the console then
// shows every character, whatever its code page. One pipe for both keeps
// their lines in the order they were written.
struct ConsoleRelay {
  HANDLE console = nullptr;
  HANDLE read_end = nullptr;
  bool out = false;
  bool err = false;
  std::thread thread;
};

ConsoleRelay& relay() {
  static ConsoleRelay r;
  return r;
}

void write_console(HANDLE console, const std::string& text) {
  const std::u16string w = wtf8_to_utf16(text);
  for (std::size_t done = 0; done < w.size();) {
    DWORD put = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(w.size() - done, 8192));
    if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(w.data() + done), n, &put, nullptr) || put == 0) {
      return;
    }
    done += put;
  }
}

void relay_text(HANDLE from, HANDLE console) {
  std::string pending;
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buf, sizeof buf, &got, nullptr) || got == 0) break;
    pending.append(buf, got);
    const std::size_t n = whole_prefix(pending);
    write_console(console, pending.substr(0, n));
    pending.erase(0, n);
  }
  write_console(console, pending);
  CloseHandle(from);
}

// At the end: what was written reaches the console before the program ends.
void stop_relay() {
  ConsoleRelay& r = relay();
  std::fflush(stdout);
  std::fflush(stderr);
  if (r.out) _close(1);
  if (r.err) _close(2);
  if (r.thread.joinable()) r.thread.join();
}

void start_relay(HANDLE out, HANDLE err) {
  ConsoleRelay& r = relay();
  r.out = is_console(out);
  r.err = is_console(err);
  if (!r.out && !r.err) return;
  // A handle of the relay's own: descriptors 1 and 2 close theirs when
  // they take the pipe.
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), r.out ? out : err, GetCurrentProcess(), &r.console, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    r.out = r.err = false;
    return;
  }
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    CloseHandle(r.console);
    r.out = r.err = false;
    return;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    CloseHandle(r.console);
    r.out = r.err = false;
    return;
  }
  if (r.out) {
    _dup2(fd, 1);
    // Unbuffered, as on a console: messages and report lines keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }
  if (r.err) _dup2(fd, 2);
  _close(fd);
  r.thread = std::thread(relay_text, read_end, r.console);
  std::atexit(stop_relay);
}

// The banner's clear-screen is obeyed rather than shown.
void take_escape_sequences(HANDLE h) {
  DWORD mode = 0;
  if (is_console(h) && GetConsoleMode(h, &mode)) {
    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace

namespace win32 {

HANDLE console_behind(std::FILE* stream) {
  const int fd = _fileno(stream);
  const ConsoleRelay& r = relay();
  if ((fd == 1 && r.out) || (fd == 2 && r.err)) return r.console;
  if (fd < 0) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return is_console(h) ? h : nullptr;
}

}  // namespace win32

ClosedStreams guard_standard_descriptors() {
  ClosedStreams closed;
  closed.in = missing(STD_INPUT_HANDLE);
  closed.out = missing(STD_OUTPUT_HANDLE);
  closed.err = missing(STD_ERROR_HANDLE);
  // Every byte passes as it is: no CR LF translation, no stop at ^Z. The
  // report's streams are then made text where they are no console.
  for (int fd = 0; fd < 3; ++fd) (void)_setmode(fd, _O_BINARY);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  take_escape_sequences(out);
  take_escape_sequences(err);
  start_relay(out, err);
  set_line_ends(stdout, LineEnds::report);
  set_line_ends(stderr, LineEnds::report);
  return closed;
}

NativeHandle standard_input() { return win32::native(GetStdHandle(STD_INPUT_HANDLE)); }
NativeHandle standard_output() { return win32::native(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::vector<std::string> program_arguments(int argc, const void* argv) {
  const auto* args = static_cast<wchar_t* const*>(argv);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) out.push_back(win32::narrow(args[i]));
  return out;
}

// The C library's text mode puts CR before each LF as it writes; a console
// (through the relay or not) stays binary, its text written as it is.
void set_line_ends(std::FILE* stream, LineEnds ends) {
  std::fflush(stream);
  const int fd = _fileno(stream);
  if (fd < 0 || win32::console_behind(stream) != nullptr) return;
  (void)_setmode(fd, ends == LineEnds::report ? _O_TEXT : _O_BINARY);
}

// Windows has no SIGPIPE: a write to a closed pipe fails and says so.
void ignore_broken_pipes() {}

SysError flush_stream(std::FILE* stream) {
  SetLastError(0);
  if (std::fflush(stream) == 0 && std::ferror(stream) == 0) return {};
  const DWORD e = GetLastError();
  return SysError(e != 0 ? static_cast<int>(e) : ERROR_WRITE_FAULT);
}

SysError write_stream(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  return flush_stream(stream);
}

}  // namespace kelvrep
