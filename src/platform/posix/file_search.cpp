#include "platform/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/wildcard.h"

namespace kelvrep {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

enum class Kind { file, directory, other, vanished };

Kind kind_of(DIR* dir, const dirent* e) {
#ifdef DT_UNKNOWN
  switch (e->d_type) {
    case DT_REG: return Kind::file;
    case DT_DIR: return Kind::directory;
    case DT_UNKNOWN: break;
    default: return Kind::other;
  }
#endif
  struct stat st;
  if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // errno tells the caller whether the entry went away or the check failed.
    return Kind::vanished;
  }
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  return Kind::other;
}

// Lists the entries of opened (which it closes) that pattern and mask take.
SearchStep list_dir(DIR* opened, std::string_view pattern, unsigned mask, std::vector<std::string>& names,
                    SysError& error) {
  names.clear();
  error = {};
  const auto fail = [&](int err) {
    error = SysError(err != 0 ? err : EIO);
    names.clear();
    return SearchStep::failed;
  };
  const bool want_dirs = (mask & MUST_HAVE_DIRECTORY) != 0;

  std::unique_ptr<DIR, DirCloser> dir(opened);
  if (!dir) return fail(errno);
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(errno);
      break;
    }
    std::string_view name = e->d_name;
    const bool dot_entry = name == "." || name == "..";
    if (name.front() == '.' && !(want_dirs && dot_entry)) continue;
    if (!match_wildcard(pattern, name)) continue;
    Kind kind = kind_of(dir.get(), e);
    if (kind == Kind::vanished) {
      if (errno == ENOENT) continue;  // removed since it was listed
      return fail(errno);
    }
    if (kind == (want_dirs ? Kind::directory : Kind::file)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? SearchStep::no_more_files : SearchStep::entry;
}

}  // namespace

SearchStep FileSearch::first(std::string_view pattern, unsigned mask, const char* dir_path) {
  pos_ = 0;
  return list_dir(opendir(dir_path), pattern, mask, names_, error_);
}

SearchStep FileSearch::first_in(const FileHandle& dir, std::string_view pattern, unsigned mask) {
  // A descriptor of its own: the listing moves its position.
  const int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr && fd >= 0) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  pos_ = 0;
  return list_dir(d, pattern, mask, names_, error_);
}

}  // namespace kelvrep
