#pragma once

#include "platform/byte_stream.h"
#include "platform/file_ops.h"

namespace test {

// The current directory's handle, for the calls that take a directory:
// with absolute names any directory's handle takes them.
inline const kelvrep::FileHandle& here() {
  static const kelvrep::FileHandle dir = [] {
    kelvrep::FileHandle d;
    (void)kelvrep::open_current_dir(d);
    return d;
  }();
  return dir;
}

}  // namespace test
