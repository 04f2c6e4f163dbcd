#include "platform/current_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>
#include "platform/file_ops.h"
#include "platform/posix/layer.h"

namespace kelvrep {

using posix::id_of;
using posix::last_error;

namespace {

SysError open_identified(int at, const char* name, int extra, FileHandle& dir, FileId& id) {
  FileHandle got(openat(at, name, posix::HELD_DIR_FLAGS | extra));
  if (!got.valid()) return last_error();
  struct stat st;
  if (fstat(got.get(), &st) != 0) return last_error();
  id = id_of(st);
  dir = std::move(got);
  return {};
}

// The most links one path may lead through, as Linux allows.
constexpr int MAX_LINKS = 40;

// The names of path from its last to its first, so that the next one to
// walk is at the back; empty names and "." say nothing and are left out.
void push_names(std::string_view path, std::vector<std::string>& todo) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(begin, end - begin);
    if (!name.empty() && name != ".") todo.emplace_back(name);
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

// Whether a link, described by link, in the directory described by dir may
// be followed: see enter_listed_dir.
bool may_follow(const struct stat& link, const struct stat& dir) {
  const uid_t me = geteuid();
  if (link.st_uid == dir.st_uid) return true;
  if (me == 0) return link.st_uid == 0;
  if (link.st_uid == me) return true;
  return (dir.st_mode & S_ISVTX) == 0 || (dir.st_mode & S_IWOTH) == 0;
}

// Looks at name in the directory at without following it: a held
// directory in next, or for a link what it says in target and its
// description in st.
SysError step_into(int at, const std::string& name, FileHandle& next, struct stat& st, std::string& target,
                   bool& link) {
#ifdef O_PATH
  // The entry itself, whatever it is: its owner and its text are read
  // from this very link, which nobody can swap between the two.
  FileHandle got(openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!got.valid()) return last_error();
  if (fstat(got.get(), &st) != 0) return last_error();
  link = S_ISLNK(st.st_mode);
  if (!link) {
    if (!S_ISDIR(st.st_mode)) return SysError(ENOTDIR);
    next = std::move(got);
    return {};
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlinkat(got.get(), "", text.data(), text.size());
#else
  if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  link = S_ISLNK(st.st_mode);
  if (!link) {
    FileHandle got(openat(at, name.c_str(), posix::HELD_DIR_FLAGS | O_NOFOLLOW));
    if (!got.valid()) return last_error();
    struct stat now;
    if (fstat(got.get(), &now) != 0) return last_error();
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return SysError(EAGAIN);
    next = std::move(got);
    return {};
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlinkat(at, name.c_str(), text.data(), text.size());
  // The link read must be the one whose owner was looked at.
  struct stat again;
  if (n >= 0 && (fstatat(at, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != st.st_ino ||
                 again.st_uid != st.st_uid || again.st_ctime != st.st_ctime)) {
    return SysError(EAGAIN);
  }
#endif
  if (n < 0) return last_error();
  if (n == 0 || static_cast<std::size_t>(n) >= text.size()) return SysError(ENAMETOOLONG);
  text.resize(static_cast<std::size_t>(n));
  target = std::move(text);
  return {};
}

}  // namespace

SysError enter_listed_dir(const std::string& path, std::string& refused) {
  refused.clear();
  const bool absolute = !path.empty() && path[0] == '/';
  FileHandle here(open(absolute ? "/" : ".", posix::HELD_DIR_FLAGS));
  if (!here.valid()) return last_error();
  std::string walked = absolute ? "/" : "";
  std::vector<std::string> todo;
  push_names(path, todo);
  int links = 0;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    FileHandle next;
    struct stat st;
    std::string target;
    bool link = false;
    if (SysError err = step_into(here.get(), name, next, st, target, link)) return err;
    if (!link) {
      here = std::move(next);
      walked += name + "/";
      continue;
    }
    if (++links > MAX_LINKS) return SysError(ELOOP);
    struct stat dir;
    if (fstat(here.get(), &dir) != 0) return last_error();
    if (!may_follow(st, dir)) {
      refused = walked + name;
      return SysError(EPERM);
    }
    if (target[0] == '/') {
      here = FileHandle(open("/", posix::HELD_DIR_FLAGS));
      if (!here.valid()) return last_error();
      walked = "/";
    }
    push_names(target, todo);
  }
  return enter_directory(here);
}

SysError query_current_dir(std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.data()));
      path = std::move(buf);
      return {};
    }
    if (errno != ERANGE || buf.size() >= (1u << 20)) return last_error();
    buf.resize(buf.size() * 2);
  }
}

SysError set_current_dir(const std::string& path) { return chdir(path.c_str()) == 0 ? SysError() : last_error(); }

SysError identify_current_dir(FileId& id) {
  struct stat st;
  if (stat(".", &st) != 0) return last_error();
  id = id_of(st);
  return {};
}

SysError identify_ancestors(std::vector<FileId>& ids) {
  ids.clear();
  FileHandle here;
  FileId prev;
  if (SysError err = open_identified(AT_FDCWD, ".", 0, here, prev)) return err;
  for (;;) {
    FileHandle up;
    FileId id;
    if (SysError err = open_identified(here.get(), "..", 0, up, id)) return err;
    if (id == prev) return {};  // the root is its own parent
    ids.push_back(id);
    prev = id;
    here = std::move(up);
  }
}

SysError open_subdirectory(const std::string& name, FileHandle& dir, FileId& id) {
  return open_identified(AT_FDCWD, name.c_str(), O_NOFOLLOW, dir, id);
}

SysError open_subdirectory_in(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id) {
  return open_identified(parent.get(), name.c_str(), O_NOFOLLOW, dir, id);
}

SysError enter_directory(const FileHandle& dir) { return fchdir(dir.get()) == 0 ? SysError() : last_error(); }

SysError return_to_parent(const FileId& parent, bool& moved) {
  moved = false;
  FileHandle dir;
  FileId id;
  if (SysError err = open_identified(AT_FDCWD, "..", 0, dir, id)) return err;
  if (!(id == parent)) {
    moved = true;
    return {};
  }
  return enter_directory(dir);
}

SysError set_current_drive(int) { return SysError::no_drives(); }

std::string current_drive() { return {}; }

SysError SavedDir::save() { return open_current_dir(dir_); }

SysError SavedDir::restore() const {
  if (!dir_.valid()) return SysError(EBADF);
  return enter_directory(dir_);
}

}  // namespace kelvrep
