#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// A file's bytes read where the system keeps them, without a copy: the
// file mapped into memory, read front to back, and let go of as it is
// done with, so that the memory the program holds stays small. If another
// program cuts the file short meanwhile, what lies past its new end reads
// as zeros and failed() says so; the program goes on and reports it,
// rather than being stopped by the system. Any thread may read a mapping
// of its own; up to 64 may be read at once, and a further one is not
// made.
class MappedInput {
 public:
  MappedInput() = default;
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  // Maps the first size bytes of the file open as file; false where that
  // cannot be done, or where reading it mapped would take room for its
  // holes (a file with holes on a tmpfs): then the file is read instead.
  bool map(const FileHandle& file, std::uint64_t size);
  // Maps what is left to read of the stream open as h, when it is a
  // regular file of at least min_size bytes read from its start;
  // finish_stream() then leaves its position at the end, as reading it
  // would have.
  bool map_stream(NativeHandle h, std::uint64_t min_size);
  void finish_stream();
  const unsigned char* data() const { return base_; }
  std::uint64_t size() const { return size_; }
  // The bytes before upto are done with.
  void release(std::uint64_t upto);
  // The file got shorter than its mapping while it was read.
  bool failed() const;
  SysError error() const;

 private:
  unsigned char* base_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t released_ = 0;
  std::size_t slot_ = 0;  // where the handler of a file cut short finds it
  NativeHandle stream_ = NO_HANDLE;
};

}  // namespace kelvrep
