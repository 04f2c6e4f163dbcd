#include "platform/posix/layer.h"

#include <cerrno>

namespace kelvrep::posix {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

SysError last_error() { return SysError(errno != 0 ? errno : EIO); }

int duplicate_descriptor(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.id = id_of(st);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_ns = nanoseconds(st.st_mtim);
  info.changed_ns = nanoseconds(st.st_ctim);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  info.regular = S_ISREG(st.st_mode);
  return info;
}

}  // namespace kelvrep::posix
