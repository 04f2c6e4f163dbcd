/*
 * Lists a directory tree on a second thread and hands the pool one unit per directory, made of its
 * open handle and matching file names. The constructor announces the thread to the pool, the
 * thread reports its end, and the destructor calls give_up_ahead before it joins.
 */
#include "files/tree_scout.h"

#include <system_error>
#include <utility>

#include "files/dir_walk.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

TreeScout::TreeScout(LookAhead::Pool& pool, std::string_view pattern, const FileHandle& top_dir, const FileId& top,
                     const std::vector<FileId>& ancestors)
    : pool_(pool), pattern_(pattern), top_(top), ancestors_(ancestors) {
  FileHandle dir;
  if (duplicate(top_dir, dir)) return;
  // Comes before the thread starts, so that ahead_done, called by the thread or by the catch
  // below, cannot precede it.
  pool_.expect_ahead();
  try {
    // Started with the interruptions held back, which it keeps.
    InterruptsBlocked blocked;
    thread_ = std::thread([this, d = std::move(dir)]() mutable {
      walk(std::move(d));
      pool_.ahead_done();
    });
  } catch (const std::system_error&) {
    pool_.ahead_done();  // no thread to be had: every directory is done in its turn
  }
}

TreeScout::~TreeScout() {
  if (!thread_.joinable()) return;
  pool_.give_up_ahead();
  // The thread uses pool_, pattern_ and ancestors_, so it must end before they are destroyed.
  thread_.join();
}

void TreeScout::walk(FileHandle top) {
  DirWalk<FileHandle> walk(ancestors_);
  const auto list = [](const FileHandle& dir, PackedNames& subdirs) {
    FileSearch search;
    if (search.first_in(dir, "*", Wanted::directories) == SearchStep::failed) return false;
    subdirs = search.take_names();
    return true;
  };
  PackedNames top_subdirs;
  if (!list(top, top_subdirs)) return;
  walk.push(top_, std::move(top), std::move(top_subdirs));
  std::string name;
  for (;;) {
    switch (walk.next(name)) {
      case DirWalk<FileHandle>::Step::descend: {
        FileHandle sub;
        FileId id;
        PackedNames subdirs;
        // The order matters: open_subdirectory fills sub and id, which the later tests use. At
        // SCOUT_DEPTH levels, top included, nothing deeper is opened.
        if (walk.depth() >= tuning::SCOUT_DEPTH || open_subdirectory(walk.deepest().extra, name, sub, id) ||
            walk.on_path(id) || !list(sub, subdirs)) {
          return;
        }
        walk.push(id, std::move(sub), std::move(subdirs));
        break;
      }
      case DirWalk<FileHandle>::Step::finish: {
        auto& level = walk.deepest();
        FileSearch files;
        if (files.first_in(level.extra, pattern_, Wanted::files) == SearchStep::failed) return;
        // Counted first, because take_names hands the names over.
        const std::size_t count = files.names().size();
        DirJobs unit = DirJobs::owned(std::move(level.extra), files.take_names(), level.id);
        // level refers into walk, so its handle and id are taken out before this.
        walk.pop();
        if (!pool_.add_ahead(std::move(unit), count)) return;
        break;
      }
      case DirWalk<FileHandle>::Step::done: return;
    }
  }
}

}  // namespace kelvrep
