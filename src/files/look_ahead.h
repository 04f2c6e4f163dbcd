#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "files/file_rewrite.h"
#include "files/preparers.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/packed_names.h"

namespace kelvrep {

// The files of one directory, to be prepared in their order: the
// directory's own, borrowed from the walk for its turn, or one a scout
// queued ahead, which holds its directory open and its names itself.
class DirJobs {
 public:
  static DirJobs borrowed(const FileHandle& dir, const PackedNames& names, const FileId& id) {
    DirJobs u;
    u.dir_ = &dir;
    u.names_ = &names;
    u.id_ = id;
    return u;
  }
  static DirJobs owned(FileHandle dir, PackedNames names, const FileId& id) {
    DirJobs u;
    u.own_dir_ = std::move(dir);
    u.own_names_ = std::move(names);
    u.id_ = id;
    return u;
  }
  const FileHandle& dir() const { return dir_ != nullptr ? *dir_ : own_dir_; }
  const PackedNames& names() const { return names_ != nullptr ? *names_ : own_names_; }
  const FileId& id() const { return id_; }

 private:
  const FileHandle* dir_ = nullptr;
  const PackedNames* names_ = nullptr;
  FileHandle own_dir_;
  PackedNames own_names_;
  FileId id_;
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
  const Replacement& r_;
  const bool dry_;
  Progress* const progress_;
  FlushQueue* const flushes_;
  std::vector<PassBuffers> buffers_;
  Pool pool_;
};

}  // namespace kelvrep
