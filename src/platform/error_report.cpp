/*
 * Formats a system error as one line through describe and flushes at once, so the message is not
 * left in the stream's buffer.
 */
#include "platform/error_report.h"

namespace kelvrep {

void report_error(std::FILE* out, const char* text, SysError err) {
  std::fprintf(out, "%s: %s\n", text, describe(err).c_str());
  std::fflush(out);
}

void report_error(std::FILE* out, const char* text, const std::string& subject, SysError err) {
  std::fprintf(out, "%s %s: %s\n", text, subject.c_str(), describe(err).c_str());
  std::fflush(out);
}

}  // namespace kelvrep
