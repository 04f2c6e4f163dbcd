/*
 * Sorts Win32 error codes into the few conditions callers ask about, makes the errors that come
 * from no system call, and turns a code into text.
 */
#include "platform/sys_error.h"

#include "platform/win32/layer.h"

namespace kelvrep {

bool SysError::name_taken() const { return code_ == ERROR_FILE_EXISTS || code_ == ERROR_ALREADY_EXISTS; }
bool SysError::in_use() const { return code_ == ERROR_LOCK_VIOLATION; }
bool SysError::no_such_name() const { return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND; }
bool SysError::not_supported() const { return code_ == ERROR_NOT_SUPPORTED || code_ == ERROR_INVALID_FUNCTION; }
// Includes the codes for a file with too many links and for a link across volumes, beside those
// for an unsupported call.
bool SysError::no_links() const {
  return code_ == ERROR_NOT_SUPPORTED || code_ == ERROR_INVALID_FUNCTION || code_ == ERROR_TOO_MANY_LINKS ||
         code_ == ERROR_NOT_SAME_DEVICE;
}

SysError SysError::out_of_memory() { return SysError(ERROR_NOT_ENOUGH_MEMORY); }
SysError SysError::not_open() { return SysError(ERROR_INVALID_HANDLE); }
// Never given here: drives are real. A code of the application range, which
// no system call returns.
SysError SysError::no_drives() { return SysError(0x20000001); }

std::string describe(SysError err) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence LocalFree below. Inserts are ignored because no
  // arguments are passed for a message's %1.
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(err.code()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Codes without a system message, such as the one of no_drives, are given by number.
  if (n == 0 || text == nullptr) return "system error " + std::to_string(err.code());
  std::wstring s(text, n);
  LocalFree(text);
  while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' ')) s.pop_back();
  return win32::narrow(s);
}

}  // namespace kelvrep
