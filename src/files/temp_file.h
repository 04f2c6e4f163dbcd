#pragma once

#include <string>

#include "engine/run_state.h"
#include "platform/byte_stream.h"

namespace kelvrep {

// Number of temporary-name candidates there are.
constexpr std::uint32_t TEMP_NAMES = 100000;

// Creates a fresh temporary file beside the file named for_file (in its
// directory), skipping every candidate name that is taken, and locks it
// against other runs. From then on an interruption of the run removes it
// (see set_interrupt_cleanup). Fills fd and, only on success, path.
// Returns 0, or errno (EEXIST once every candidate has been tried).
int create_temp_file(const std::string& for_file, RunState& state, UniqueFd& fd, std::string& path);

}  // namespace kelvrep
