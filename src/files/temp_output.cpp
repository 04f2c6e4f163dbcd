#include "files/temp_output.h"

#include "platform/file_ops.h"

namespace kelvrep {

ByteSink* TempOutput::open(std::uint64_t same) {
  SysError err = named_ != nullptr ? temp_.make(dir_, named_->name, &named_->names) : temp_.make(dir_, {}, nullptr);
  if (err) {
    failure_ = {.kind = Failure::create, .what = Msg::could_not_create, .err = err};
    return nullptr;
  }
  out_.set_handle(temp_.file().get());
  // A file with holes keeps them: blocks of zeros are not written.
  if (holes_) out_.keep_holes(HOLE_BLOCK);
  if (out_.copies()) {
    // The unchanged beginning is copied by the system (of a file with
    // holes, its data only). Where the file system shares blocks, so are
    // the blocks of the pass that no occurrence changed, with it as one
    // copy: elsewhere writing the bytes at hand is faster. A file too short
    // to have a whole block after its first occurrence has none to share,
    // and the file system is not asked.
    out_.copy_same(in_.get(), same);
    if (size_ >= 2 * SAME_BLOCK && shares_blocks(temp_.file())) sink_.copy_from(in_.get());
  } else {
    bool read_side = false;
    err = holes_ ? copy_prefix(in_, out_, same, read_side) : copy_prefix(in_, temp_.file(), same, read_side);
    if (err) {
      failure_ = {.kind = Failure::io,
                  .what = read_side ? Msg::read_input : Msg::write_output,
                  .err = err,
                  .read_side = read_side};
      return nullptr;
    }
  }
  if (behind_wanted_) return &behind_.emplace(sink_);
  return &sink_;
}

TempOutput::Failure TempOutput::stream_failure() const {
  const bool read_side = out_.read_failed();
  return {.kind = Failure::io,
          .what = read_side ? Msg::read_input : Msg::write_output,
          .err = out_.error(),
          .read_side = read_side};
}

bool TempOutput::complete(const FileInfo& info, bool flush) {
  out_.finish();
  SysError err = out_.error();
  if (err) {
    failure_ = stream_failure();
    return false;
  }
  if ((err = file_info(temp_.file(), temp_.info))) {
    failure_ = {.kind = Failure::io, .what = Msg::write_output, .err = err};
    return false;
  }
  // The new file must not widen or narrow who may read or run it.
  AccessFailure access;
  if ((err = copy_access(in_, temp_.file(), info, access))) {
    const Msg what = access.part == AccessFailure::permissions ? Msg::give_permissions
                     : access.part == AccessFailure::owner     ? Msg::give_owner
                     : access.part == AccessFailure::group     ? Msg::give_group
                                                               : Msg::give_attribute;
    failure_ = {.kind = Failure::access, .what = what, .part = access, .err = err};
    return false;
  }
  // On the disk before it takes the name: a power failure then leaves the
  // old file or the whole new one, never a short one.
  if (!flush) {
    start_write_back(temp_.file());
  } else if ((err = flush_data(temp_.file()))) {
    failure_ = {.kind = Failure::io, .what = Msg::write_output, .err = err};
    return false;
  }
  return true;
}

}  // namespace kelvrep
