#pragma once

#include <cstdio>

namespace kelvrep {

// Whether what is written to stream reaches a terminal, which would act on
// control sequences in it.
bool is_terminal(std::FILE* stream);

}  // namespace kelvrep
