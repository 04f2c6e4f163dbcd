#include "platform/error_report.h"

#include <cstring>

namespace kelvrep {

void report_error(std::FILE* err, const char* text, int errnum) {
  std::fprintf(err, "%s: %s\n", text, std::strerror(errnum));
  std::fflush(err);
}

void report_error(std::FILE* err, const char* text, const std::string& subject, int errnum) {
  std::fprintf(err, "%s %s: %s\n", text, subject.c_str(), std::strerror(errnum));
  std::fflush(err);
}

}  // namespace kelvrep
