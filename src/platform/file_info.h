#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvrep {

// Which file (or directory) a file is, whatever its name. On POSIX its
// device and inode; on Windows its volume's serial number (in device) and
// the file's index on that volume (in inode).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  std::size_t operator()(const FileId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.inode * 1000003u ^ id.device);
  }
};

// What the program needs to know of an open file. The times count from
// each system's own epoch (1970 on POSIX, 1601 on Windows): they are only
// ever compared with one another.
struct FileInfo {
  FileId id;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // the content's last change
  std::int64_t changed_ns = 0;   // the last change of content or attributes
  // POSIX: the permission, set-id and sticky bits. Windows: the file's
  // attributes (read-only, hidden, system, archive and the rest), which
  // say all that Windows has instead.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;      // POSIX only; 0 on Windows
  std::uint32_t group = 0;      // POSIX only; 0 on Windows
  std::uint64_t allocated = 0;  // bytes the file takes on disk
  // A plain file: on Windows one on a disk that is neither a directory nor
  // a reparse point.
  bool regular = false;
};

// Whether two looks at a file found the same file with the same content:
// the same identity, size, modification and change time.
inline bool same_state(const FileInfo& a, const FileInfo& b) {
  return a.id == b.id && a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

// A file with fewer bytes on disk than its size has holes.
inline bool has_holes(const FileInfo& info) { return info.size > 0 && info.allocated < info.size; }

}  // namespace kelvrep
