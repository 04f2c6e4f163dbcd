#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/packed_names.h"
#include "platform/sys_error.h"

namespace kelvrep {

// What a search step gives: an entry, none left (for a search that
// matches nothing too), or a failure, whose reason error() tells.
enum class [[nodiscard]] SearchStep{entry, no_more_files, failed};

// What a search lists: plain files, or directories ("." and ".." among
// them, where the pattern matches them).
enum class Wanted { files, directories };

// A search of one directory for the names matching a wildcard pattern.
// The directory is read once, when the search starts; the matching names
// are kept in the order of sort_names and handed out one at a time, so
// the order does not hang on the file system and entries made during the
// search never appear.
//
// On POSIX the pattern matches byte for byte ('?' is one byte), and a
// plain file is a regular file. Symbolic links never match; neither do
// devices, FIFOs and sockets (system), nor names beginning with '.'
// (hidden), other than "." and "..", unless the pattern itself begins
// with '.' (as in the shell: ".bashrc", ".*rc"), and then only in a search
// for files.
//
// On Windows the pattern matches without regard to case ('?' is one
// UTF-16 unit), and a pattern that ends in ".*" also matches the names without a '.', so that "*.*"
// matches every name. A plain file is any entry that is not a directory.
// Entries with the hidden or the system attribute never match, nor do
// reparse points (symbolic links and junctions); names beginning with '.'
// are names like any other. A drive's root has no "." or "..".
//
// The rules of a search may take more names than its pattern matches, and
// leave some out: see NameRules.
//
// Puts names in the order a search hands them out. On POSIX it is their
// byte order. On Windows it is the order dir lists them in on NTFS,
// without regard to case: by their UTF-16 units, each upper-cased as the
// system compares names in one case (the Unicode simple mapping, so
// "_" comes after "Z" and "a", "ä" before "Ö"); names alike in one case,
// which only a directory that tells case apart holds, by their UTF-16
// units as they are. The same holds over any file system, whatever order
// its listing has.
void sort_names(PackedNames& names);

// What a search takes besides the names its pattern matches (also), and
// what it leaves out whatever else matches it (never): wildcards, each
// matched against a name as the pattern is, an also that begins with '.'
// taking hidden names as such a pattern does. "." and ".." are never left
// out. What the spans name must outlive the search's first step.
struct NameRules {
  std::span<const std::string> also;
  std::span<const std::string> never;
};

// Whether name matches pattern as a search here matches a name, hidden or
// not: for a name that is given rather than listed.
bool name_matches(std::string_view pattern, std::string_view name);

class FileSearch {
 public:
  // Searches the directory path; name() then holds the first entry.
  SearchStep first(std::string_view pattern, Wanted wanted, const char* path, const NameRules& rules = {});
  // The same in the directory open as dir (on Windows, one this layer
  // opened).
  SearchStep first_in(const FileHandle& dir, std::string_view pattern, Wanted wanted, const NameRules& rules = {});
  // Two searches of the directory open as dir from one reading of it: this
  // one by pattern, wanted and rules, and other by other_pattern,
  // other_wanted and other_rules, whose first step is other_step. When the
  // reading fails, both fail.
  SearchStep first_both(const FileHandle& dir, std::string_view pattern, Wanted wanted, FileSearch& other,
                        std::string_view other_pattern, Wanted other_wanted, SearchStep& other_step,
                        const NameRules& rules = {}, const NameRules& other_rules = {});
  // Moves to the next entry.
  SearchStep next();
  std::string name() const { return std::string(names_[pos_]); }
  // Every entry, in order.
  const PackedNames& names() const { return names_; }
  // The same, handed over: the search has none left.
  PackedNames take_names() {
    pos_ = 0;
    return std::move(names_);
  }
  SysError error() const { return error_; }

 private:
  // The first step once the system's listing ended as listed: the names
  // sorted, or none after a failure.
  SearchStep started(SearchStep listed);

  PackedNames names_;
  std::size_t pos_ = 0;
  SysError error_;
};

}  // namespace kelvrep
