#include "files/look_ahead.h"

#include "files/tuning.h"

namespace kelvrep {

LookAhead::LookAhead(unsigned workers, const Replacement& r, unsigned long open_files, bool dry, Progress* progress,
                     FlushQueue* flushes)
    : r_(r),
      dry_(dry),
      progress_(progress),
      flushes_(flushes),
      buffers_(workers),
      pool_(
          workers, tuning::preparer_limits(workers, open_files),
          [this](const DirJobs& u, std::size_t i, unsigned worker) {
            // No writer thread of its own behind a large file: the workers
            // keep every processor busy already.
            const Preparation way{.replacement = r_,
                                  .buffers = buffers_[worker],
                                  .dry = dry_,
                                  .progress = progress_,
                                  .flushes = flushes_};
            PreparedFile p = prepare_file(u.dir(), std::string(u.names()[i]), way);
            if (p.ready()) return p;
            // Only why it failed is kept, to be told or tried again in its
            // turn; what it held goes now.
            PreparedFile failed;
            failed.failed = p.failed;
            failed.unreadable = p.unreadable;
            failed.reason = p.reason;
            return failed;
          },
          [](const PreparedFile& p) { return p.holds_temp(); }) {}

}  // namespace kelvrep
