#pragma once

#include <cstddef>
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

  // Reads up to n bytes; fewer only at the end of the input or on error.
  // Once the end is reached it stays reached: a terminal is not asked again.
  std::size_t read(void* buf, std::size_t n);

  bool eof() const { return eof_; }
  bool error() const { return error_ != 0; }
  int error_number() const { return error_; }
  // Tells the kernel the file is read front to back, where it listens.
  void advise_sequential();

 private:
  int fd_;
  bool eof_ = false;
  int error_ = 0;
};

// Writing side of a pass: every write is written whole or sets the error
// indicator. Does not own the descriptor.
class OutStream {
 public:
  explicit OutStream(int fd = -1) : fd_(fd) {}
  // Points the stream at another descriptor, such as one made late.
  void set_fd(int fd) { fd_ = fd; }

  void write(const void* buf, std::size_t n);
  bool error() const { return error_ != 0; }
  int error_number() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace kelvrep
