#include "files/temp_output.h"

#include "files/temp_file.h"
#include "platform/file_ops.h"

namespace kelvrep {

ByteSink* TempOutput::open(std::uint64_t same) {
  SysError err = create_unnamed(dir_, file_);
  // Locked at once, like a named one, so that no other run takes it.
  if (!err) err = lock_file(file_);
  if (err && err.not_supported() && named_ != nullptr) {
    (void)file_.close();
    err = create_temp_file(dir_, named_->name, named_->counters, file_, path_);
  }
  if (err) {
    (void)file_.close();
    failure_ = {Failure::create, nullptr, {}, err};
    return nullptr;
  }
  out_.set_handle(file_.get());
  // A file with holes keeps them: blocks of zeros are not written.
  if (holes_) out_.keep_holes(HOLE_BLOCK);
  if (out_.copies()) {
    // The unchanged beginning is copied by the system (of a file with
    // holes, its data only). Where the file system shares blocks, so are
    // the blocks of the pass that no occurrence changed, with it as one
    // copy: elsewhere writing the bytes at hand is faster.
    out_.copy_same(in_.get(), same);
    if (shares_blocks(file_)) sink_.copy_from(in_.get());
  } else {
    bool read_side = false;
    err = holes_ ? copy_prefix(in_, out_, same, read_side) : copy_prefix(in_, file_, same, read_side);
    if (err) {
      failure_ = {
          Failure::io, read_side ? "Error reading input file" : "Error writing output file", {}, err, read_side};
      return nullptr;
    }
  }
  if (behind_wanted_) return &behind_.emplace(sink_);
  return &sink_;
}

TempOutput::Failure TempOutput::stream_failure() const {
  const bool read_side = out_.read_failed();
  return {
      Failure::io, read_side ? "Error reading input file" : "Error writing output file", {}, out_.error(), read_side};
}

bool TempOutput::complete(const FileInfo& info, FileInfo& temp_info, bool flush) {
  out_.finish();
  SysError err = out_.error();
  if (err) {
    failure_ = stream_failure();
    return false;
  }
  if ((err = file_info(file_, temp_info))) {
    failure_ = {Failure::io, "Error writing output file", {}, err};
    return false;
  }
  // The new file must not widen or narrow who may read or run it.
  AccessFailure access;
  if ((err = copy_access(in_, file_, info, access))) {
    failure_ = {Failure::access, nullptr, access, err};
    return false;
  }
  // On the disk before it takes the name: a power failure then leaves the
  // old file or the whole new one, never a short one.
  if (!flush) {
    start_write_back(file_);
  } else if ((err = flush_data(file_))) {
    failure_ = {Failure::io, "Error writing output file", {}, err};
    return false;
  }
  return true;
}

}  // namespace kelvrep
