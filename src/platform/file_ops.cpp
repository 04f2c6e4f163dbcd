#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kelvrep {

int open_input(const std::string& name, UniqueFd& fd, struct stat& st) {
  int raw = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) return errno;
  UniqueFd owned(raw);
  if (fstat(raw, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // O_NONBLOCK only kept a FIFO swapped in under the name from hanging the
  // open; a regular file reads the same without it.
  int fl = fcntl(raw, F_GETFL);
  if (fl >= 0) (void)fcntl(raw, F_SETFL, fl & ~O_NONBLOCK);
  fd = std::move(owned);
  return 0;
}

int create_exclusive(const std::string& path, UniqueFd& fd) {
  int raw = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return errno;
  fd = UniqueFd(raw);
  return 0;
}

bool is_read_only(const std::string& name, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return access(name.c_str(), W_OK) != 0;
}

int copy_permissions(int fd, const struct stat& st) {
  if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) return errno;
  // After the owner: a change of owner may clear the set-id bits.
  if (fchmod(fd, st.st_mode & 07777) != 0) return errno;
  return 0;
}

int delete_file(const std::string& name) {
  return unlink(name.c_str()) == 0 ? 0 : errno;
}

int rename_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace kelvrep
