#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// What a search step gives: an entry, none left (for a search that
// matches nothing too), or a failure, whose reason error() tells.
enum class SearchStep { entry, no_more_files, failed };

// Attribute masks: plain files (no directories, hidden or system entries),
// or directories only (none hidden or system; "." and ".." included).
constexpr unsigned MASK_FILES = 0;
constexpr unsigned MUST_HAVE_DIRECTORY = 0x1000;
constexpr unsigned FILE_DIRECTORY = 0x0010;
constexpr unsigned MASK_DIRECTORIES = MUST_HAVE_DIRECTORY | FILE_DIRECTORY;

// A search of one directory for the names matching a wildcard pattern.
// The directory is read once, when the search starts; the matching names
// are kept sorted by byte value and handed out one at a time, so the order
// is the same everywhere and entries made during the search never appear.
// Symbolic links never match; neither do names beginning with '.' (hidden)
// nor devices, FIFOs and sockets (system).
class FileSearch {
 public:
  // Searches dir (the current directory by default); name() then holds the
  // first entry.
  SearchStep first(std::string_view pattern, unsigned mask, const char* dir = ".");
  // The same in the directory open as dir.
  SearchStep first_in(const FileHandle& dir, std::string_view pattern, unsigned mask);
  // Two searches of the current directory from one reading of it: this one
  // by pattern and mask, and other by other_pattern and other_mask, whose
  // first step is other_step. When the reading fails, both fail.
  SearchStep first_both(std::string_view pattern, unsigned mask, FileSearch& other, std::string_view other_pattern,
                        unsigned other_mask, SearchStep& other_step);
  // Moves to the next entry.
  SearchStep next();
  const std::string& name() const { return names_[pos_]; }
  // Every entry, in order.
  const std::vector<std::string>& names() const { return names_; }
  SysError error() const { return error_; }

 private:
  // The first step once the system's listing ended as listed: the names
  // sorted, or none after a failure.
  SearchStep started(SearchStep listed);

  std::vector<std::string> names_;
  std::size_t pos_ = 0;
  SysError error_;
};

}  // namespace kelvrep
