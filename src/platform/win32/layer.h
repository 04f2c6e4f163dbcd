#pragma once

// What the files of the Windows layer share, and nothing outside it sees.
// Each is defined once: the plain conversions in layer.cpp, the rest
// beside the state it keeps, in the file each group names.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep::win32 {

// layer.cpp: the conversions every file uses.

HANDLE handle(NativeHandle h);
NativeHandle native(HANDLE h);

// The error of the call that just failed; never "no error".
SysError last_error();

// WTF-8 to UTF-16 and back, so that every name survives the way.
std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// A file's identity, from what the system says of its handle.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& bi);

// current_dir.cpp: names, made from the current directory it keeps.

// The program's current directory, full ("C:\DOCS"). The process's own is
// never changed: it has a length limit and would follow a directory that
// is moved, where this names what the walk holds.
const std::string& current_directory();

// name made full against the current directory ("C:\DOCS\a.txt").
std::string full_name(std::string_view name);

// name as the file system takes it: full, in the \\?\ form.
std::wstring system_name(std::string_view name);

// The directory a directory was opened below, held open (which keeps it
// from being renamed or removed), with its full name and those above it.
struct Above {
  FileHandle dir;
  std::string path;
  std::shared_ptr<Above> up;
};

// Full names of the directories the layer opened, by handle, for the calls
// that take a directory and a name in it, and the directories each was
// opened below.
void remember_directory(NativeHandle h, std::string full, std::shared_ptr<Above> above = nullptr);
bool directory_name(NativeHandle h, std::string& full);
std::shared_ptr<Above> directories_above(NativeHandle h);
void forget_handle(NativeHandle h);

// name in the directory open as dir, made full; false where dir is not
// a directory the layer opened.
bool full_name_in(const FileHandle& dir, std::string_view name, std::string& full);
// The same as the file system takes it (see system_name); against the
// current directory where dir is not known.
std::wstring system_name_in(const FileHandle& dir, std::string_view name);

// interrupt.cpp, whose console handler removes them.

// Temporary files with a name of their own until name_file names them
// (those the workers make), by handle: removed when closed unnamed, and
// when the run is interrupted.
void add_private_temp(NativeHandle h, const std::wstring& system_path);
// Forgets h's file, giving its name; false when h has none.
bool take_private_temp(NativeHandle h, std::wstring& system_path);

// std_streams.cpp, which relays the console.

// The console that stream's text reaches, or none: standard output and
// error reach theirs through a relay of their own.
HANDLE console_behind(std::FILE* stream);

// file_ops.cpp.

// A file's identity, size, times and attributes, from its handle.
SysError info_of(HANDLE h, FileInfo& info);

}  // namespace kelvrep::win32
