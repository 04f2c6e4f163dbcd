#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace kelvrep {

// A path in four pieces: drive ("C:" or empty), directory with its trailing
// separator, name, and extension with its leading '.'.
struct PathPieces {
  std::string drive;
  std::string dir;
  std::string name;
  std::string ext;
};

// Both '\' and '/' separate components; a '.' in a directory never starts
// an extension. An empty path gives four empty pieces.
PathPieces split_path(std::string_view path);

// Joins the pieces, putting the system's separator (PATH_SEPARATOR of
// platform/path_join.h) after a directory that ends in neither '\' nor
// '/', and '.' before an extension that lacks one. Any piece may be empty.
std::string make_path(const PathPieces& pieces);

// The temporary-name candidate for a counter value: three hex digits of the
// process id and five decimal digits, then ".CTN", as in "a1f00000.CTN".
std::string temp_name(unsigned pid, std::uint32_t counter);

// Where a run's temporary names come from: this process's number, asked
// once, and the next candidate's counter.
struct TempNames {
  std::uint32_t next = 0;
  unsigned process = process_id();
};

}  // namespace kelvrep
