#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/byte_io.h"
#include "files/file_run.h"
#include "files/stream_adapters.h"
#include "files/write_behind.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The temporary file of one input, made when the pass meets the first
// occurrence: until then the new content is the old one, so a file without
// an occurrence is only ever read. It is made with a fresh temporary name
// beside the input, or, for a file prepared ahead of its turn, without a
// name in the directory open as dir, to be named when its turn comes.
class TempOutput : public DeferredSink {
 public:
  // A named temporary file in the current directory.
  TempOutput(const FileHandle& in, bool holes, RunCounters& counters, const std::string& name)
      : in_(in), holes_(holes), counters_(&counters), name_(&name) {}
  // An unnamed one in dir.
  TempOutput(const FileHandle& in, bool holes, const FileHandle& dir) : in_(in), holes_(holes), dir_(&dir) {}

  ByteSink* open(std::uint64_t same) override;

  // The output of a long pass is written on a thread of its own while the
  // pass goes on: call before the pass.
  void write_behind() { behind_wanted_ = true; }

  // Once the pass is done: ends the output, gives the new file what the
  // original, described by info, lets whom do, and flushes it to the disk.
  // Fills temp_info; false when a step failed (see failure()).
  bool complete(const FileInfo& info, FileInfo& temp_info);

  // Why open or complete failed.
  struct Failure {
    enum Kind { create, io, access } kind = io;
    const char* what = nullptr;  // the report's text of an io failure
    std::string attr;            // the attribute an access failure could not carry, or none
    SysError err;
  };
  const Failure& failure() const { return failure_; }

  bool created() const { return file_.valid() || !path_.empty(); }
  FileHandle& file() { return file_; }
  OutStream& stream() { return out_; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t HOLE_BLOCK = 4096;

  const FileHandle& in_;
  bool holes_;
  RunCounters* counters_ = nullptr;
  const std::string* name_ = nullptr;
  const FileHandle* dir_ = nullptr;
  FileHandle file_;
  std::string path_;
  OutStream out_;
  OutSink sink_{out_};
  bool behind_wanted_ = false;
  std::optional<WriteBehind> behind_;  // ends first: its thread writes to sink_
  Failure failure_;
};

}  // namespace kelvrep
