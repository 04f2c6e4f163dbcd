#include "files/run_pools.h"

#include <algorithm>

#include "files/look_ahead.h"
#include "files/messages.h"
#include "files/run_config.h"
#include "files/tuning.h"
#include "platform/file_ops.h"

namespace kelvrep {

RunPools::RunPools(const RunConfig& config, unsigned processors, Progress* progress)
    : config_(config),
      progress_(progress),
      processors_(std::min(processors, tuning::MAX_WORKERS)),
      open_files_(open_files_allowed()),
      roomy_(open_files_ >= tuning::FILES_FOR_WORKERS),
      write_behind_(roomy_ && processors_ > 1),
      flushes_(tuning::FLUSH_DEPTH),
      flusher_(tuning::flushers(roomy_ ? processors_ : 1, open_files_), tuning::close_batch(open_files_)) {
  if (!roomy_) processors_ = 1;
}

RunPools::~RunPools() = default;

void RunPools::start() {
  if (started_) return;
  started_ = true;
  flushes_on_ = roomy_ && !config_.dry_run;
  flusher_.start();
  // On one processor, too, a worker prepares the files to come, across
  // directories, while the committing thread waits for the flushes before
  // their renames: those waits are on the disk, not on the processor.
  const unsigned workers = processors_ > 1 || flushes_on_ ? processors_ : 0;
  if (workers == 0) return;
  ahead_ =
      std::make_unique<LookAhead>(workers, config_.replacement(), open_files_, config_.dry_run, progress_, flushes());
  // Without a worker, every file is done in its turn.
  if (ahead_->pool().workers() == 0) ahead_.reset();
}

Status RunPools::finish(const Report& report) {
  Status result = Status::ok;
  // Everything renamed is on the disk before the run says it is done.
  for (const auto& [dir, err] : flusher_.finish()) {
    tell(report, Msg::flush_dir, {.name = as_given(dir)}, err);
    result = Status::failed;
  }
  return result;
}

}  // namespace kelvrep
