#pragma once

#include <cstdio>
#include <string>

namespace kelvrep {

// Writes "text: <description of errnum>\n" to err, the one form every
// system failure is reported in.
void report_error(std::FILE* err, const char* text, int errnum);

// The same for a text that names something: "text subject: description".
void report_error(std::FILE* err, const char* text, const std::string& subject, int errnum);

}  // namespace kelvrep
