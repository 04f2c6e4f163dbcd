#pragma once

#include <cstdint>
#include <optional>

#include "engine/process_stream.h"
#include "files/backup.h"
#include "files/file_run.h"
#include "files/path_names.h"

namespace kelvrep {

// What a run over files counts: the summary's two figures, and the new
// files put in place.
struct RunCounters {
  std::uint64_t total_changes = 0;    // over all completed passes
  std::uint64_t files_processed = 0;  // files whose pass completed
  std::uint64_t renames = 0;          // new files put in place
  std::uint64_t files_failed = 0;     // files whose failure was told
};

// What the committing thread changes as the run goes, and only it: the
// report, with the place it names files from; the counters; the temporary
// names; the memory of the passes done on this thread; and what it learnt
// on the way.
struct RunState {
  Report report;
  RunCounters counters;
  TempNames temp_names;
  PassBuffers buffers;
  // With keep_going: something failed, was told, and the run went on.
  bool failed = false;
  // Whether the directory being done lets no name go (append-only), once
  // asked: asked at most once a directory.
  std::optional<bool> append_only;
  // For the backups: what is known of the directory being done, and, in a
  // list run, the files the run made.
  BackupsHere backups_here;
  MadeFiles made;
};

}  // namespace kelvrep
