#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelvrep {

// The path rules of Windows, as plain text rules (UTF-8, either separator)
// that the Windows layer applies and any build can test.
//
// A full path is a drive's root and the directories below it, separated by
// '\': "C:\" at a root, "C:\DOCS\OLD" below it, or the same below a share's
// root "\\server\share\".

// How many leading characters of a full path are its root, or 0 when it
// has none.
std::size_t root_length(std::string_view full);

// The current directory of a drive other than the current one, "X:\..." in
// form; given the drive letter in upper case.
using DriveDirectory = std::function<std::string(char)>;

// name made full, as the system would: against the root of cwd ("\x"), the
// current directory of its drive ("D:x"), or cwd itself ("x", "..\x");
// "." and ".." are resolved, never above a root, and the drive letter is
// put in upper case. cwd is a full path.
std::string full_path(std::string_view cwd, std::string_view name, const DriveDirectory& drive_dir);

// The form that reaches the file system untouched by the old name rules:
// no length limit of 260, no device names such as con or nul, no trailing
// dots and spaces cut: "\\?\C:\x", "\\?\UNC\server\share\x".
std::string extended_path(std::string_view full);

}  // namespace kelvrep
