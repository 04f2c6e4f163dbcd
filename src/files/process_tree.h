#pragma once

#include <string_view>

#include "files/file_run.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// Runs process_files in the directory open as top and in every directory
// below it, each directory's subdirectories before its own files, each
// through a handle of its own: the current directory is never changed.
// here names top (empty: ask the system). Symbolic links and hidden
// directories are never entered, and neither is a directory that is
// already being walked (a loop). The walk goes back up only into the
// directory it came from, through "..", checked by identity, never by a
// name. A failure is told where it happens and ends the walk, unless the
// run goes on (--keep-going): then a directory that cannot be walked is
// left out.
Status process_tree(FileRun& run, std::string_view pattern, const FileHandle& top, const std::string& here = "");

}  // namespace kelvrep
