#pragma once

#include <string>
#include <string_view>

#include "engine/run_state.h"

namespace kelvrep {

// Runs process_files in the subdirectory name of the current directory (the
// current directory itself for an empty name) and in every directory below
// it, each directory's subdirectories before its own files. Symbolic links
// and hidden directories are never entered. Returns 0, or the first nonzero
// result from below; the current directory is then left where it failed.
int process_tree(RunState& state, std::string_view pattern, const std::string& name);

}  // namespace kelvrep
