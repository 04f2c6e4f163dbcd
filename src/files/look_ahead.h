#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "files/file_rewrite.h"
#include "files/preparers.h"
#include "files/tree_walker.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/packed_names.h"

namespace kelvrep {

// The files of one directory, to be prepared in their order: the
// directory's own, borrowed for its turn, or what the walk of a tree met,
// queued ahead of its turn (a directory, which holds its handle and its
// names, or a failure, which has no files), shared by the workers and the
// thread that commits.
class DirJobs {
 public:
  static DirJobs borrowed(const FileHandle& dir, const PackedNames& names) {
    DirJobs u;
    u.dir_ = &dir;
    u.names_ = &names;
    return u;
  }
  static DirJobs walked(std::shared_ptr<WalkedDir> dir) {
    DirJobs u;
    u.dir_ = &dir->dir;
    u.names_ = &dir->files.names();
    u.walked_ = std::move(dir);
    return u;
  }
  const FileHandle& dir() const { return *dir_; }
  const PackedNames& names() const { return *names_; }
  // What the walk met, for a unit it queued; else null.
  const std::shared_ptr<WalkedDir>& walked() const { return walked_; }

 private:
  const FileHandle* dir_ = nullptr;
  const PackedNames* names_ = nullptr;
  std::shared_ptr<WalkedDir> walked_;
};

// Workers that prepare files ahead of their turn, each with the memory of
// its passes. A file they could not prepare holds nothing and is done in
// its turn.
class LookAhead {
 public:
  using Pool = Preparers<DirJobs, PreparedFile>;

  // Within a limit of open_files descriptors; dry: files are only scanned.
  // The bytes they read count on progress, if any; the new files' flushes
  // go to flushes, if any.
  LookAhead(unsigned workers, const Replacement& r, unsigned long open_files, bool dry = false,
            Progress* progress = nullptr, FlushQueue* flushes = nullptr);
  Pool& pool() { return pool_; }

 private:
  const Replacement r_;
  const bool dry_;
  Progress* const progress_;
  FlushQueue* const flushes_;
  std::vector<PassBuffers> buffers_;
  Pool pool_;
};

}  // namespace kelvrep
