#include "platform/current_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvrep {

int query_current_dir(std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      path.assign(buf.c_str());
      return 0;
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return errno != 0 ? errno : EIO;
    buf.resize(buf.size() * 2);
  }
}

int set_current_dir(const std::string& path) {
  return chdir(path.c_str()) == 0 ? 0 : errno;
}

int enter_subdirectory(const std::string& name) {
#ifdef O_PATH
  int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
  int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
  UniqueFd fd(open(name.c_str(), flags));
  if (!fd.valid()) return errno;
  return fchdir(fd.get()) == 0 ? 0 : errno;
}

int identify_current_dir(DirIdentity& id) {
  struct stat st;
  if (stat(".", &st) != 0) return errno;
  id = {st.st_dev, st.st_ino};
  return 0;
}

int return_to_parent(const DirIdentity& parent, const std::string& parent_path) {
  DirIdentity now;
  if (chdir("..") == 0 && identify_current_dir(now) == 0 && now == parent) return 0;
  return set_current_dir(parent_path);
}

int set_current_drive(int) { return ENODEV; }

int SavedDir::save() {
#ifdef O_PATH
  int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd = open(".", flags);
  if (fd < 0) return errno;
  fd_ = UniqueFd(fd);
  return 0;
}

int SavedDir::restore() const {
  if (!fd_.valid()) return EBADF;
  return fchdir(fd_.get()) == 0 ? 0 : errno;
}

}  // namespace kelvrep
