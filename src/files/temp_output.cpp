#include "files/temp_output.h"

#include "files/temp_file.h"
#include "platform/file_ops.h"

namespace kelvrep {

ByteSink* TempOutput::open(std::uint64_t same) {
  if (dir_ != nullptr) {
    // Locked at once, like a named one, so that no other run takes it.
    SysError err = create_unnamed(*dir_, file_);
    if (!err) err = lock_file(file_);
    if (err) {
      failure_ = {nullptr, err};
      return nullptr;
    }
  } else if (SysError err = create_temp_file(*name_, *counters_, file_, path_)) {
    failure_ = {nullptr, err};
    return nullptr;
  }
  out_.set_handle(file_.get());
  // A file with holes keeps them: blocks of zeros are not written.
  if (holes_) out_.keep_holes(HOLE_BLOCK);
  bool read_side = false;
  const SysError err = holes_ ? copy_prefix(in_, out_, same, read_side) : copy_prefix(in_, file_, same, read_side);
  if (err) {
    failure_ = {read_side ? "Error reading input file" : "Error writing output file", err};
    return nullptr;
  }
  return &sink_;
}

}  // namespace kelvrep
