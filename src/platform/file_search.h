#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvrep {

// Codes of a search step: an entry, or none left. Any other value is the
// errno of the failure.
constexpr int SEARCH_OK = 0;
constexpr int ERROR_NO_MORE_FILES = 18;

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
  // Searches dir (the current directory by default) and returns the code of
  // the first step; name() then holds the first entry.
  int first(std::string_view pattern, unsigned mask, const char* dir = ".");
  // Moves to the next entry and returns its code.
  int next();
  const std::string& name() const { return names_[pos_]; }

 private:
  std::vector<std::string> names_;
  std::size_t pos_ = 0;
};

}  // namespace kelvrep
