#pragma once

// What the files of the Windows layer share, and nothing outside it sees.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep::win32 {

inline HANDLE handle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle native(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

// The error of the call that just failed; never "no error".
SysError last_error();

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// The program's current directory, full ("C:\DOCS"). The process's own is
// never changed: it has a length limit and would follow a directory that
// is moved, where this names what the walk holds.
const std::string& current_directory();

// name made full against the current directory ("C:\DOCS\a.txt").
std::string full_name(std::string_view name);

// name as the file system takes it: full, in the \\?\ form.
std::wstring system_name(std::string_view name);

// Full names of the directories the layer opened, by handle, for the calls
// that take a directory and a name in it.
void remember_directory(NativeHandle h, std::string full);
bool directory_name(NativeHandle h, std::string& full);
void forget_handle(NativeHandle h);

// Temporary files with a name of their own until name_file names them
// (those the workers make), by handle: removed when closed unnamed, and
// when the run is interrupted.
void add_private_temp(NativeHandle h, const std::wstring& system_path);
// Forgets h's file, giving its name; false when h has none.
bool take_private_temp(NativeHandle h, std::wstring& system_path);

// The console that stream's text reaches, or none: standard output and
// error reach theirs through a relay of their own.
HANDLE console_behind(std::FILE* stream);

// A file's identity, from what the system says of its handle.
inline FileId id_of(const BY_HANDLE_FILE_INFORMATION& bi) {
  return {bi.dwVolumeSerialNumber, (std::uint64_t{bi.nFileIndexHigh} << 32) | bi.nFileIndexLow};
}

// A file's identity, size, times and attributes, from its handle.
SysError info_of(HANDLE h, FileInfo& info);

}  // namespace kelvrep::win32
