/*
 * Finds, changes and remembers the process's current directory on POSIX. Directories are told
 * apart by device and inode number, and moves up or down go through open descriptors rather than
 * path text. The functions return 0 for success and otherwise an error number, or NOT_THE_PARENT
 * when ".." leads elsewhere.
 */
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
    // The buffer doubles from 256 bytes while getcwd finds it too small, and growth ends at 1 MiB;
    // an errno of 0 becomes EIO so that a failure cannot pass for success.
    if (errno != ERANGE || buf.size() >= (1u << 20)) return errno != 0 ? errno : EIO;
    buf.resize(buf.size() * 2);
  }
}

int set_current_dir(const std::string& path) {
  return chdir(path.c_str()) == 0 ? 0 : errno;
}

namespace {

#ifdef O_PATH
constexpr int DIR_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The identity is read from the descriptor, not the name, so both describe one directory even if
// the name is replaced meanwhile. A failure leaves fd and id untouched.
int open_identified(const char* name, int extra, UniqueFd& fd, DirIdentity& id) {
  UniqueFd got(open(name, DIR_FLAGS | extra));
  if (!got.valid()) return errno;
  struct stat st;
  if (fstat(got.get(), &st) != 0) return errno;
  id = {st.st_dev, st.st_ino};
  fd = std::move(got);
  return 0;
}

}  // namespace

int identify_current_dir(DirIdentity& id) {
  struct stat st;
  if (stat(".", &st) != 0) return errno;
  id = {st.st_dev, st.st_ino};
  return 0;
}

int identify_ancestors(std::vector<DirIdentity>& ids) {
  ids.clear();
  UniqueFd here(open(".", DIR_FLAGS));
  if (!here.valid()) return errno;
  struct stat st;
  if (fstat(here.get(), &st) != 0) return errno;
  DirIdentity prev{st.st_dev, st.st_ino};
  // From /a/b this collects /a, then /; the next ".." gives / again and ends the loop. Started at
  // the root, it leaves ids empty.
  for (;;) {
    UniqueFd up(openat(here.get(), "..", DIR_FLAGS));
    if (!up.valid()) return errno;
    if (fstat(up.get(), &st) != 0) return errno;
    const DirIdentity id{st.st_dev, st.st_ino};
    if (id == prev) return 0;  // the root is its own parent
    ids.push_back(id);
    prev = id;
    here = std::move(up);
  }
}

int open_subdirectory(const std::string& name, UniqueFd& fd, DirIdentity& id) {
  return open_identified(name.c_str(), O_NOFOLLOW, fd, id);
}

int enter_directory(const UniqueFd& fd) { return fchdir(fd.get()) == 0 ? 0 : errno; }

int return_to_parent(const DirIdentity& parent) {
  UniqueFd fd;
  DirIdentity id;
  if (int rc = open_identified("..", 0, fd, id); rc != 0) return rc;
  // The descriptor compared here is the one entered next, so no second lookup can lead elsewhere.
  if (!(id == parent)) return NOT_THE_PARENT;
  return enter_directory(fd);
}

int set_current_drive(int) { return ENODEV; }

int SavedDir::save() {
  int fd = open(".", DIR_FLAGS);
  if (fd < 0) return errno;
  fd_ = UniqueFd(fd);
  return 0;
}

// The descriptor stays open, so one save serves repeated restores; without a save the result is
// EBADF.
int SavedDir::restore() const {
  if (!fd_.valid()) return EBADF;
  return fchdir(fd_.get()) == 0 ? 0 : errno;
}

}  // namespace kelvrep
