#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "files/progress.h"
#include "files/report_buffer.h"
#include "platform/interrupt.h"
#include "platform/shown_name.h"

namespace kelvrep {

class JsonReport;

// How a step of a run over files ended: done, or failed with the failure
// already reported, which ends the run.
enum class [[nodiscard]] Status{ok, failed};

// A stream of the report, taken for one line or message (the full
// expression that writes it): meanwhile the progress line, if any, is out
// of its way, the report's lines gathered before it are out, and an
// interruption waits until it has gone out whole.
class ReportStream {
 public:
  ReportStream(std::FILE* stream, Progress* progress, bool is_err, std::FILE* flush_first, ReportBuffer* gathered)
      : stream_(stream), progress_(progress) {
    if (progress_ != nullptr) progress_->hold(is_err);
    if (gathered != nullptr) gathered->write_out();
    if (flush_first != nullptr) std::fflush(flush_first);
  }
  ~ReportStream() {
    std::fflush(stream_);
    if (progress_ != nullptr) progress_->release();
  }
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  operator std::FILE*() const { return stream_; }

 private:
  const InterruptsHeld held_;
  std::FILE* stream_;
  Progress* progress_;
};

// Where the report of a run goes: progress lines to out (none when quiet),
// messages to err, and whether either reaches a terminal, where names are
// shown escaped.
struct Report {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool quiet = false;
  bool out_terminal = false;
  bool err_terminal = false;
  // Where the directory being done is, as a path from where the run
  // started, with a separator at its end (empty: there). In a tree
  // (by_path), a message names a file of it by that path and its name.
  std::string where;
  bool by_path = false;
  Progress* progress = nullptr;  // the line on a terminal's standard error, if drawn
  // The Processing lines name files by that path too: names from a list.
  bool lines_by_path = false;
  // Where the report's lines are gathered on their way to out, if they are.
  ReportBuffer* gathered = nullptr;
  // With --json, where the files and the failures are told as JSON
  // Lines, in place of the report's lines.
  JsonReport* json = nullptr;

  // Where a message goes, once the report lines before it are out: a log
  // of both (> log 2>&1) then shows each failure after the line of its
  // file.
  ReportStream error_out() const { return ReportStream(err, progress, true, out, gathered); }
  // Where a report line goes, written by the stream's own calls.
  ReportStream line_out() const { return ReportStream(out, progress, false, nullptr, gathered); }
  // A report line, or a record of the list: whole.
  void line(std::string_view text) const {
    if (gathered == nullptr) {
      std::fwrite(text.data(), 1, text.size(), line_out());
      return;
    }
    const ReportStream held(out, progress, false, nullptr, nullptr);
    gathered->add(text);
  }

  std::string out_name(std::string_view name) const { return shown_name(name, out_terminal); }
  std::string err_name(std::string_view name) const { return shown_name(name, err_terminal); }
  // A file of the directory being done, in a message.
  std::string file_name(std::string_view name) const {
    return shown_name(by_path ? where + std::string(name) : std::string(name), err_terminal);
  }
};

struct RunConfig;
struct RunState;
class RunPools;

// The parts of a run over files that each step is handed: what the
// command line asked, read only; the state the committing thread changes;
// and the threads that prepare, flush and close.
struct FileRun {
  const RunConfig& config;
  RunState& state;
  RunPools& pools;
};

}  // namespace kelvrep
