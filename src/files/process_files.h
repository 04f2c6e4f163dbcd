#pragma once

#include <string>
#include <string_view>

#include "engine/run_state.h"

namespace kelvrep {

// Rewrites every plain file of the current directory whose name matches
// pattern, each through a temporary file beside it. A file with changes
// takes the temporary file's content in one rename, unless another run
// holds it or another program changed it meanwhile; a file without is left
// as it was. here names the directory in messages (empty: ask for its
// name). Returns 0; 1 after a failure it reported; or the errno of a failed
// pass or search. The first failure ends the pass.
int process_files(RunState& state, std::string_view pattern, const std::string& here = "");

}  // namespace kelvrep
