#pragma once

#include <cstdint>

#include "engine/byte_io.h"
#include "files/stream_adapters.h"
#include "platform/byte_stream.h"
#include "platform/mapped_input.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Where a pass takes its input from: a large regular file is scanned where
// the system keeps it, mapped, and anything else is read. Files and
// standard input choose the same way, here.
class InputSource {
 public:
  explicit InputSource(NativeHandle h) : h_(h), in_(h) {}
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  // For a file of size bytes, open as file.
  void choose_for_file(const FileHandle& file, std::uint64_t size);
  // For standard input: mapped when it is a large regular file read from
  // its start, otherwise read, going on with what a live pipeline has
  // sent so far before waiting for more.
  void choose_for_stream();
  // After the pass over standard input: its position is left at the end
  // of what was scanned, as reading it would have left it.
  void finish_stream();

  ByteSource& source();
  bool mapped() const { return mapped_; }
  // Why reading failed, once the source says it did.
  SysError error() const { return mapped_ ? map_.error() : in_.error(); }

 private:
  NativeHandle h_;
  InStream in_;
  MappedInput map_;
  InSource read_{in_};
  MappedSource mapped_source_{map_};
  bool mapped_ = false;
};

}  // namespace kelvrep
