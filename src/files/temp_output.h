#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/byte_io.h"
#include "engine/write_behind.h"
#include "files/messages.h"
#include "files/path_names.h"
#include "files/stream_adapters.h"
#include "files/temp_file.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The temporary file of one input, made when the pass meets the first
// occurrence: until then the new content is the old one, so a file without
// an occurrence is only ever read. It is made without a name in the
// directory open as dir, to be named when its turn comes, so that nobody
// can open it before its access is the original's. Where the file system
// cannot make such a file and named is given, it is made with a fresh
// temporary name beside the input instead (named->names and
// named->name); without named, that is a failure of its own (create,
// with an error that is not_supported()).
class TempOutput : public DeferredSink {
 public:
  struct Named {
    TempNames& names;
    const std::string& name;
  };
  // For the input open as in, size bytes long as it was opened.
  TempOutput(const FileHandle& in, std::uint64_t size, bool holes, const FileHandle& dir, const Named* named)
      : in_(in), size_(size), holes_(holes), dir_(dir), named_(named) {}

  ByteSink* open(std::uint64_t same) override;

  // The output of a long pass is written on a thread of its own while the
  // pass goes on: call before the pass.
  void write_behind() { behind_wanted_ = true; }

  // Once the pass is done: ends the output, gives the new file what the
  // original, described by info, lets whom do, and flushes it to the disk,
  // or, unless flush, only starts writing it out, for a flush asked for
  // later (FlushQueue). Fills the new file's info; false when a step
  // failed (see failure()).
  bool complete(const FileInfo& info, bool flush);

  // Why open or complete failed.
  struct [[nodiscard]] Failure {
    enum Kind { create, io, access } kind = io;
    Msg what = Msg::write_output;  // the message of an io failure
    AccessFailure part;            // access: what could not be carried
    SysError err;
    bool read_side = false;  // io: reading the original is what failed
  };
  const Failure& failure() const { return failure_; }
  // Why writing the new file failed, once its stream says so: a copy from
  // the original may fail in the reading.
  Failure stream_failure() const;

  bool created() const { return temp_.made(); }
  // The new file, to be handed on once complete.
  TempFile& file() { return temp_; }
  OutStream& stream() { return out_; }

 private:
  static constexpr std::size_t HOLE_BLOCK = 4096;

  const FileHandle& in_;
  std::uint64_t size_;
  bool holes_;
  const FileHandle& dir_;
  const Named* named_;
  TempFile temp_;
  OutStream out_;
  OutSink sink_{out_};
  bool behind_wanted_ = false;
  std::optional<WriteBehind> behind_;  // ends first: its thread writes to sink_
  Failure failure_;
};

}  // namespace kelvrep
