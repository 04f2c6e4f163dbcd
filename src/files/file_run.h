#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "files/progress.h"
#include "platform/file_ops.h"
#include "platform/shown_name.h"

namespace kelvrep {

// How a step of a run over files ended: done, or failed with the failure
// already reported, which ends the run.
enum class Status { ok, failed };

// A stream of the report, taken for one line or message (the full
// expression that writes it): meanwhile the progress line, if any, is out
// of its way.
class ReportStream {
 public:
  ReportStream(std::FILE* stream, Progress* progress, bool is_err, std::FILE* flush_first)
      : stream_(stream), progress_(progress) {
    if (progress_ != nullptr) progress_->hold(is_err);
    if (flush_first != nullptr) std::fflush(flush_first);
  }
  ~ReportStream() {
    if (progress_ != nullptr) progress_->release();
  }
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;
  operator std::FILE*() const { return stream_; }

 private:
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

  // Where a message goes, once the report lines before it are out: a log
  // of both (> log 2>&1) then shows each failure after the line of its
  // file.
  ReportStream error_out() const { return ReportStream(err, progress, true, out); }
  // Where a report line goes.
  ReportStream line_out() const { return ReportStream(out, progress, false, nullptr); }

  std::string out_name(std::string_view name) const { return shown_name(name, out_terminal); }
  std::string err_name(std::string_view name) const { return shown_name(name, err_terminal); }
  // A file of the directory being done, in a message.
  std::string file_name(std::string_view name) const {
    return shown_name(by_path ? where + std::string(name) : std::string(name), err_terminal);
  }
};

// What a run over files counts: the summary's two figures and the next
// temporary-name candidate.
struct RunCounters {
  std::uint64_t total_changes = 0;    // over all completed passes
  std::uint64_t files_processed = 0;  // files whose pass completed
  std::uint32_t temp_counter = 0;
  std::uint64_t renames = 0;  // new files put in place
  // This process's, in every temporary name: asked once, not for each.
  unsigned process = process_id();
};

class LookAhead;
class DirFlusher;
class FlushQueue;

// A run over files: the strings, given to each pass; the report, owned by
// the caller; the counters; and, where the run has more than one
// processor, the workers that prepare files ahead of their turn.
struct FileRun {
  Replacement replacement;
  Report report;
  RunCounters counters;
  LookAhead* ahead = nullptr;     // none: every file is prepared in its turn
  DirFlusher* flusher = nullptr;  // none: directories are flushed at once, and told at once
  FlushQueue* flushes = nullptr;  // none: a new file is flushed as soon as it is written
  // Starts the threads above, once a directory has files enough to use
  // them: a run over one file starts none. Empty: there are none to start.
  std::function<void()> start_pools;
  PassBuffers buffers;  // those of the files done on this thread
  // What the command line asked besides the strings.
  bool dry_run = false;     // nothing is created, written or renamed; the report is the run's
  bool keep_going = false;  // a file or directory that fails is told and the run goes on
  enum class List { none, lines, nul } list = List::none;  // the changed files' paths on out
  bool failed = false;                                     // with keep_going: something failed on the way
  int append_only = -1;                                    // whether the current directory is (-1: not asked yet)
  bool write_behind = false;                               // a mapped file's output is written on a thread of its own
  // Not empty: a changed file's old content stays under its name and this.
  std::string backup_suffix;
  // With a dry run: the diff of each changed file on out, in place of the
  // report, and whether its removed and added lines are in colour.
  struct Diff {
    bool on = false;
    bool colour = false;
  } diff;
};

}  // namespace kelvrep
