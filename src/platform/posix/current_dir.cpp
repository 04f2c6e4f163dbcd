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

// Whether the directory open as dir may be searched, as a change into it
// would ask: a held descriptor needs no access to it at all, and names in
// it would then fail one by one. Returns a descriptor of it that did.
SysError searchable(FileHandle& dir) {
  FileHandle in(openat(dir.get(), ".", posix::HELD_DIR_FLAGS));
  if (!in.valid()) return last_error();
  dir = std::move(in);
  return {};
}

SysError open_identified(int at, const char* name, int extra, FileHandle& dir, FileId& id) {
  FileHandle got(openat(at, name, posix::HELD_DIR_FLAGS | extra));
  if (!got.valid()) return last_error();
  if (SysError err = searchable(got)) return err;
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

SysError open_listed_dir(const FileHandle& from, const std::string& path, FileHandle& dir, FileId& id,
                         std::string& refused) {
  refused.clear();
  const bool absolute = !path.empty() && path[0] == '/';
  FileHandle here(absolute ? open("/", posix::HELD_DIR_FLAGS) : openat(from.get(), ".", posix::HELD_DIR_FLAGS));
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
    struct stat above;
    if (fstat(here.get(), &above) != 0) return last_error();
    if (!may_follow(st, above)) {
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
  if (SysError err = searchable(here)) return err;
  struct stat st;
  if (fstat(here.get(), &st) != 0) return last_error();
  id = id_of(st);
  dir = std::move(here);
  return {};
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

SysError open_directory(const std::string& path, FileHandle& dir, FileId& id) {
  return open_identified(AT_FDCWD, path.c_str(), 0, dir, id);
}

SysError name_directory(const FileHandle& dir, std::string& path) {
  // The system keeps the name of every open directory, as it does that of
  // the current one, and tells it through the descriptor's entry.
  const std::string self = "/proc/self/fd/" + std::to_string(dir.get());
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink(self.c_str(), buf.data(), buf.size());
    if (n < 0) return last_error();
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buf.size() >= (1u << 20)) return SysError(ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
  // Not a path: a directory removed, or out of this process's reach.
  if (buf.empty() || buf[0] != '/') return SysError(ENOENT);
  constexpr std::string_view DELETED = " (deleted)";
  if (buf.size() > DELETED.size() && buf.compare(buf.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    struct stat st;
    if (fstat(dir.get(), &st) != 0) return last_error();
    if (st.st_nlink == 0) return SysError(ENOENT);
  }
  path = std::move(buf);
  return {};
}

SysError identify_ancestors(const FileHandle& dir, std::vector<FileId>& ids) {
  ids.clear();
  FileHandle here;
  FileId prev;
  if (SysError err = open_identified(dir.get(), ".", 0, here, prev)) return err;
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

SysError open_subdirectory(const FileHandle& parent, const std::string& name, FileHandle& dir, FileId& id) {
  return open_identified(parent.get(), name.c_str(), O_NOFOLLOW, dir, id);
}

SysError open_parent(const FileHandle& dir, const FileId& parent, FileHandle& up, bool& moved) {
  moved = false;
  FileHandle got;
  FileId id;
  if (SysError err = open_identified(dir.get(), "..", 0, got, id)) return err;
  if (!(id == parent)) {
    moved = true;
    return {};
  }
  up = std::move(got);
  return {};
}

SysError set_current_drive(int) { return SysError::no_drives(); }

std::string current_drive() { return {}; }

}  // namespace kelvrep
