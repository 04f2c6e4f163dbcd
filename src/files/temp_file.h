#pragma once

#include <string>

#include "files/file_run.h"
#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Number of temporary-name candidates there are.
constexpr std::uint32_t TEMP_NAMES = 100000;

// Every name here is in the directory open as dir.

// Creates a fresh temporary file beside the file named for_file (in its
// directory), skipping every candidate name that is taken, and locks it
// against other runs. From then on an interruption of the run removes it
// (see set_interrupt_cleanup). Fills file and, only on success, path.
// name_taken() once every candidate has been tried.
SysError create_temp_file(const FileHandle& dir, const std::string& for_file, RunCounters& counters, FileHandle& file,
                          std::string& path);

// Gives the unnamed temporary file a fresh temporary name beside for_file,
// the name create_temp_file would have chosen, and names it for the
// clean-up of an interruption. Fills path only on success.
SysError name_temp_file(const FileHandle& file, const FileHandle& dir, const std::string& for_file,
                        RunCounters& counters, std::string& path);

// For a backup of the file name, open as original: links it under a fresh
// temporary name beside it, the name create_temp_file would have chosen,
// and names that for the clean-up of an interruption as the backup's
// (set_interrupt_backup). Fills path only on success.
SysError link_backup_temp(const FileHandle& original, const FileHandle& dir, const std::string& name,
                          RunCounters& counters, std::string& path);

// Where no link can be made: a fresh temporary file beside name, as
// create_temp_file makes it, for a copy of its old content, named for the
// clean-up as the backup's.
SysError create_backup_temp(const FileHandle& dir, const std::string& name, RunCounters& counters, FileHandle& file,
                            std::string& path);

}  // namespace kelvrep
