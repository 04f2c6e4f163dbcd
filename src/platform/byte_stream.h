#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/sys_error.h"

namespace kelvrep {

// The system's own handle of an open file: a descriptor, or on Windows a
// HANDLE held as an integer (INVALID_HANDLE_VALUE is -1).
#ifdef _WIN32
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif
constexpr NativeHandle NO_HANDLE = -1;

// Owns one open file and closes it when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(NativeHandle h) : h_(h) {}
  FileHandle(FileHandle&& other) noexcept : h_(std::exchange(other.h_, NO_HANDLE)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  NativeHandle get() const { return h_; }
  bool valid() const { return h_ != NO_HANDLE; }
  // Closes now; a failed close may mean that written data was lost.
  SysError close();

 private:
  NativeHandle h_ = NO_HANDLE;
};

// Reading side of a pass. Reads block until the buffer is full or the input
// ends, like a buffered stream would, and keep end-of-file and error
// indicators. Does not own the handle.
class InStream {
 public:
  explicit InStream(NativeHandle h) : h_(h) {}

  // Reads up to n bytes; fewer only at the end of the input or on error,
  // or, after stop_when_idle, when what came so far is all there is for
  // now. Once the end is reached it stays reached: a terminal is not asked
  // again.
  std::size_t read(void* buf, std::size_t n);

  // From now on a read that has some bytes returns them, instead of
  // waiting, when no more are ready: then went_idle() is true until the
  // next read. A live pipeline wants what has come so far to go on.
  void stop_when_idle() { stop_when_idle_ = true; }
  bool went_idle() const { return idle_; }

  bool eof() const { return eof_; }
  bool failed() const { return static_cast<bool>(error_); }
  SysError error() const { return error_; }
  // Tells the system the file is read front to back, where it listens.
  void advise_sequential();
  // The input is a regular file of size bytes, read from its start: a
  // read that stops short just where that size is reached is its end,
  // with no read more to see it. One that stops short anywhere else (the
  // file grew or shrank) is read on to its end as always.
  void expect_size(std::uint64_t size) { expected_ = size; }

 private:
  bool more_ready() const;
  // One read of the system's: the bytes it gave; 0 with eof_ or error_
  // set, or with neither when it is to be tried again.
  std::size_t read_some(char* p, std::size_t n);

  NativeHandle h_;
  bool eof_ = false;
  SysError error_;
  bool stop_when_idle_ = false;
  bool idle_ = false;
  std::uint64_t read_ = 0;               // bytes read so far
  std::uint64_t expected_ = UINT64_MAX;  // with expect_size, the file's size
};

// Writing side of a pass: every write is written whole or sets the error
// indicator. Does not own the handle.
class OutStream {
 public:
  explicit OutStream(NativeHandle h = NO_HANDLE) : h_(h) {}
  // Points the stream at another handle, such as one made late.
  void set_handle(NativeHandle h) { h_ = h; }

  // From now on whole blocks of zero bytes at block boundaries of a new,
  // empty file are skipped instead of written, so they stay holes; finish()
  // then sets the file's length.
  void keep_holes(std::size_t block) { block_ = block; }

  void write(const void* buf, std::size_t n);
  // The next n bytes are those of the file open as from at the same
  // offsets: the system copies them, its data only, so that its holes stay
  // holes, and a file system that shares blocks shares them. Copies that
  // follow one another are made as one, before the next write or at
  // finish(). Where the system cannot copy between the two files, they are
  // read and written, and copies() is false from then on (on Windows
  // always). The copy moves from's position for a moment: nothing may
  // read from it meanwhile.
  void copy_same(NativeHandle from, std::uint64_t n);
  bool copies() const;
  // The output's offset: the bytes taken so far, holes and copies included.
  std::uint64_t taken() const { return pos_; }
  // Ends the output: gives a file that ends in a hole its full length.
  void finish();
  bool failed() const { return static_cast<bool>(error_); }
  SysError error() const { return error_; }
  // The failure was reading the file copied from.
  bool read_failed() const { return read_failed_; }

 private:
  void write_all(const char* p, std::size_t n);
  void start_writeback();
  void copy_pending();

  NativeHandle h_;
  SysError error_;
  std::size_t block_ = 0;   // 0: write everything
  std::uint64_t pos_ = 0;   // bytes taken so far, holes included
  std::uint64_t hole_ = 0;  // skipped or copied bytes not yet seeked over
  NativeHandle copy_from_ = NO_HANDLE;
  std::uint64_t copy_ = 0;  // bytes before pos_ still to be copied from copy_from_
  bool no_copy_ = false;    // the system cannot copy here: read and write
  bool read_failed_ = false;
  std::uint64_t synced_to_ = 0;  // how much of it the disk was set to work on
};

}  // namespace kelvrep
