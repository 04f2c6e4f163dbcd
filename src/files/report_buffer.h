#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/sys_error.h"

namespace kelvrep {

// The report's lines (and the list's records, and a diff's lines) on their
// way to standard output. Into a file or a pipe they are gathered and
// written a block at a time, each line whole: an interruption writes out
// those gathered before the program ends, so that the output holds every
// line written before it, and no line in part. Onto a terminal each goes
// to the stream at once, as it always did.
class ReportBuffer {
 public:
  ReportBuffer(std::FILE* out, bool gather);
  ~ReportBuffer();
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;

  // One line, or one record of the list, whole.
  void add(std::string_view line);
  // Writes what is gathered to the stream and flushes it, before
  // anything else is written there.
  void write_out();

  // Whether anything was to go out, and the first failure to write it.
  bool used() const { return used_; }
  SysError error() const { return error_; }

 private:
  void write_held();

  std::FILE* out_;
  bool gather_;
  bool used_ = false;
  SysError error_;
  std::string bytes_;
};

}  // namespace kelvrep
