#pragma once

#include <memory>

#include "files/dir_flusher.h"
#include "files/file_run.h"
#include "files/flush_queue.h"

namespace kelvrep {

class LookAhead;
class Progress;
struct Report;
struct RunConfig;

// The threads of a run over files, made the same way for a directory, a
// tree and a list: the workers that prepare files ahead of their turn, the
// queue that flushes new files, and the threads that flush directories and
// close replaced files. None of them start until start(): a run over a few
// files starts none, and a list run starts none but the flushers, which
// start themselves on its second directory.
class RunPools {
 public:
  // For a run of config on up to processors processors, whose workers tell
  // progress (if any) of the bytes they read.
  RunPools(const RunConfig& config, unsigned processors, Progress* progress);
  ~RunPools();
  RunPools(const RunPools&) = delete;
  RunPools& operator=(const RunPools&) = delete;

  // Starts the threads, once; later calls do nothing.
  void start();

  // The workers, once started; none: every file is prepared in its turn.
  LookAhead* ahead() { return ahead_.get(); }
  // Where new files' flushes are asked for, once started; none: a new file
  // is flushed as soon as it is written.
  FlushQueue* flushes() { return flushes_on_ ? &flushes_ : nullptr; }
  DirFlusher& flusher() { return flusher_; }
  // Whether a mapped file's new content is written on a thread of its own
  // while it is scanned.
  bool write_behind() const { return write_behind_; }

  // Waits until every renamed file's directory is on the disk, and tells
  // each that could not be flushed; failed if there was one.
  Status finish(const Report& report);

 private:
  const RunConfig& config_;
  Progress* const progress_;
  unsigned processors_;
  unsigned long open_files_;
  // Within a tight limit on open files, the run is the one-processor run,
  // each file flushed as soon as it is written.
  bool roomy_;
  bool write_behind_;
  bool started_ = false;
  bool flushes_on_ = false;
  // Declared first, so that it goes last: the files prepared ahead hold
  // their flushes' tickets.
  FlushQueue flushes_;
  DirFlusher flusher_;
  std::unique_ptr<LookAhead> ahead_;
};

}  // namespace kelvrep
