/*
 * Conversions between the program's handles, errors, names and file identities and those of Win32;
 * names go through the WTF-8 functions.
 */
#include "platform/win32/layer.h"

#include "platform/wtf8.h"

namespace kelvrep::win32 {

HANDLE handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
NativeHandle native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

SysError last_error() {
  const DWORD e = GetLastError();
  // A code of 0 would read as success, so a general failure stands in for it.
  return SysError(e != 0 ? static_cast<int>(e) : ERROR_GEN_FAILURE);
}

std::wstring widen(std::string_view s) {
  const std::u16string u = wtf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view s) { return utf16_to_wtf8(std::u16string(s.begin(), s.end())); }

FileId id_of(const BY_HANDLE_FILE_INFORMATION& bi) {
  return {bi.dwVolumeSerialNumber, (std::uint64_t{bi.nFileIndexHigh} << 32) | bi.nFileIndexLow};
}

}  // namespace kelvrep::win32
