#pragma once

#include <cstdint>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "files/report.h"

namespace kelvrep {

// What a run over files counts: the summary's two figures and the next
// temporary-name candidate.
struct RunCounters {
  std::uint64_t total_changes = 0;    // over all completed passes
  std::uint64_t files_processed = 0;  // files whose pass completed
  std::uint32_t temp_counter = 0;
  std::uint64_t renames = 0;  // new files put in place
};

class Preparers;
class DirFlusher;

// A run over files: the strings, given to each pass; the report, owned by
// the caller; the counters; and, where the run has more than one processor,
// the workers that prepare files ahead of their turn.
struct FileRun {
  Replacement replacement;
  Report report;
  RunCounters counters;
  Preparers* preparers = nullptr;
  DirFlusher* flusher = nullptr;  // none: directories are flushed at once, and told at once
  PassBuffers buffers;            // those of the files done on this thread
  bool write_behind = false;      // a mapped file's output is written on a thread of its own
};

}  // namespace kelvrep
