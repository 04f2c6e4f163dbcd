#pragma once

#include <cstdio>

namespace kelvrep {

// Whether what is written to stream reaches a terminal, which would act on
// control sequences in it.
bool is_terminal(std::FILE* stream);

// Whether a terminal behind stream acts on escape sequences such as the
// banner's clear-screen, rather than showing them. True where stream
// reaches no terminal: the bytes go on as they are.
bool takes_escape_sequences(std::FILE* stream);

// Clears the console behind stream by the console's own means.
void clear_console(std::FILE* stream);

// The columns of the terminal behind stream; 0 when not known.
int terminal_width(std::FILE* stream);

}  // namespace kelvrep
