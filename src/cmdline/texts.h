#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvrep {

extern const std::string_view USAGE_TEXT;

// What --help prints: every option, some examples, where the manual is.
std::string help_text();

// "kelvrep VERSION" and a newline, as --version prints it.
std::string version_text();

// The boxed banner, ending with a newline.
std::string banner_text();

// Prints the banner and one more newline unless quiet; on a terminal it
// clears the screen first.
void show_banner(std::FILE* out, bool quiet_mode);
// Writes the usage text to err.
void show_usage(std::FILE* err);
// Writes "kelvrep: ", why and a newline to err: the one line that says
// what was wrong with a command line, before the usage text.
void show_fault(std::FILE* err, const std::string& why);

}  // namespace kelvrep
