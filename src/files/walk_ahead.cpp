#include "files/walk_ahead.h"

#include <memory>
#include <system_error>
#include <utility>

#include "platform/interrupt.h"

namespace kelvrep {

WalkAhead::WalkAhead(LookAhead::Pool& pool, TreeWalker& walker) : pool_(pool), walker_(walker) {
  pool_.expect_ahead();
  try {
    // Started with the interruptions held back, which it keeps.
    InterruptsBlocked blocked;
    thread_ = std::thread([this] {
      walker_.list_ahead();
      walk();
      pool_.ahead_done();
    });
  } catch (const std::system_error&) {
    pool_.ahead_done();  // no thread to be had: the walk is done in its turn
  }
}

WalkAhead::~WalkAhead() {
  if (!thread_.joinable()) return;
  pool_.give_up_ahead();
  thread_.join();
}

void WalkAhead::walk() {
  for (;;) {
    auto met = std::make_shared<WalkedDir>();
    if (!walker_.next(*met)) return;
    const bool ends = met->ends;
    const std::size_t count = met->files.names().size();
    if (!pool_.add_ahead(DirJobs::walked(std::move(met)), count)) return;
    if (ends) return;
  }
}

}  // namespace kelvrep
