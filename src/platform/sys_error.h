#pragma once

#include <string>

namespace kelvrep {

// Why a call to the system failed, in the system's own terms (an errno
// value here); none when it did not fail.
class [[nodiscard]] SysError {
 public:
  constexpr SysError() = default;
  constexpr explicit SysError(int code) : code_(code) {}

  constexpr explicit operator bool() const { return code_ != 0; }
  constexpr int code() const { return code_; }
  constexpr bool operator==(const SysError&) const = default;

  // The kinds that callers tell apart.
  bool name_taken() const;  // a name to be created exists already
  bool in_use() const;      // another process holds the lock
  bool no_such_name() const;
  bool not_supported() const;  // the file system cannot do what was asked
  bool no_links() const;       // no hard link (or no more of one file) can be made here

  // Reasons the program gives without a failed call.
  static SysError out_of_memory();
  static SysError not_open();  // a standard stream the program was started without
  static SysError no_drives();

 private:
  int code_ = 0;
};

// The system's description of err, as the error report shows it.
std::string describe(SysError err);

}  // namespace kelvrep
