#pragma once

#include <string_view>

#include "files/file_run.h"

namespace kelvrep {

// Runs process_files in the current directory and in every directory below
// it, each directory's subdirectories before its own files. Symbolic links
// and hidden directories are never entered, and neither is a directory that
// is already being walked (a loop). The walk goes back up only into the
// directory it came from, checked by identity, never by a name. The first
// failure is reported and ends the walk; the current directory is then left
// where it failed.
Status process_tree(FileRun& run, std::string_view pattern);

}  // namespace kelvrep
