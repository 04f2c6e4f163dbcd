#pragma once

#include <cstdio>
#include <string>

#include "platform/sys_error.h"

namespace kelvrep {

// Writes "text: <description of err>\n" to out, the one form every system
// failure is reported in.
void report_error(std::FILE* out, const char* text, SysError err);

// The same for a text that names something: "text subject: description".
void report_error(std::FILE* out, const char* text, const std::string& subject, SysError err);

}  // namespace kelvrep
