#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvrep {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and returns 0 or the errno of the failed close.
  int close();

 private:
  int fd_ = -1;
};

// Reading side of a pass. Reads block until the buffer is full or the input
// ends, like a buffered stream would, and keep end-of-file and error
// indicators. Does not own the descriptor.
class InStream {
 public:
  explicit InStream(int fd) : fd_(fd) {}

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
  bool error() const { return error_ != 0; }
  int error_number() const { return error_; }
  // Tells the kernel the file is read front to back, where it listens.
  void advise_sequential();

 private:
  bool more_ready() const;

  int fd_;
  bool eof_ = false;
  int error_ = 0;
  bool stop_when_idle_ = false;
  bool idle_ = false;
};

// Writing side of a pass: every write is written whole or sets the error
// indicator. Does not own the descriptor.
class OutStream {
 public:
  explicit OutStream(int fd = -1) : fd_(fd) {}
  // Points the stream at another descriptor, such as one made late.
  void set_fd(int fd) { fd_ = fd; }

  // From now on whole blocks of zero bytes at block boundaries of a new,
  // empty file are skipped instead of written, so they stay holes; finish()
  // then sets the file's length.
  void keep_holes(std::size_t block) { block_ = block; }

  void write(const void* buf, std::size_t n);
  // Ends the output: gives a file that ends in a hole its full length.
  void finish();
  bool error() const { return error_ != 0; }
  int error_number() const { return error_; }

 private:
  void write_all(const char* p, std::size_t n);

  int fd_;
  int error_ = 0;
  std::size_t block_ = 0;  // 0: write everything
  std::uint64_t pos_ = 0;   // bytes taken so far, holes included
  std::uint64_t hole_ = 0;  // skipped bytes not yet seeked over
};

}  // namespace kelvrep
