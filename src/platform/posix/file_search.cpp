#include "platform/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/posix/layer.h"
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

// What one search keeps of a listing.
struct Kept {
  std::string_view pattern;
  bool dirs;  // directories, "." and ".." too; else plain files
  NameRules rules;
  PackedNames* names;

  // Whether the search takes name, by its pattern and its rules. Hidden
  // names only for a wildcard that begins with '.': as in the shell, it is
  // asking for them. Never for directories: hidden ones are not entered.
  bool takes(std::string_view name, bool dot_entry) const {
    if (dot_entry) return dirs && match_wildcard(pattern, name);
    const bool hidden = name.front() == '.';
    const auto matches = [&](std::string_view p) {
      return (!hidden || (!dirs && !p.empty() && p.front() == '.')) && match_wildcard(p, name);
    };
    if (!matches(pattern) && std::none_of(rules.also.begin(), rules.also.end(), matches)) return false;
    return std::none_of(rules.never.begin(), rules.never.end(),
                        [&](std::string_view p) { return match_wildcard(p, name); });
  }
};

Kept kept(std::string_view pattern, Wanted wanted, const NameRules& rules, PackedNames& names) {
  return {.pattern = pattern, .dirs = wanted == Wanted::directories, .rules = rules, .names = &names};
}

// Lists the entries of opened (which it closes) that each of searches takes.
SearchStep list_dir(DIR* opened, Kept* searches, std::size_t count, SysError& error) {
  error = {};
  for (std::size_t w = 0; w < count; ++w) searches[w].names->clear();
  const auto fail = [&] {
    error = posix::last_error();
    return SearchStep::failed;
  };

  std::unique_ptr<DIR, DirCloser> dir(opened);
  if (!dir) return fail();
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail();
      break;
    }
    std::string_view name = e->d_name;
    const bool dot_entry = name == "." || name == "..";
    std::optional<Kind> kind;  // asked of the system once, if at all
    for (std::size_t w = 0; w < count; ++w) {
      if (!searches[w].takes(name, dot_entry)) continue;
      if (!kind) kind = kind_of(dir.get(), e);
      if (*kind == Kind::vanished) {
        if (errno == ENOENT) break;  // removed since it was listed
        return fail();
      }
      if (*kind == (searches[w].dirs ? Kind::directory : Kind::file)) searches[w].names->push_back(name);
    }
  }
  return SearchStep::entry;
}

// A listing of the directory open as dir, through a descriptor of its own:
// the listing moves its position. Null, with errno, when it fails.
DIR* open_listing(const FileHandle& dir) {
  const int fd = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr && fd >= 0) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return d;
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) { return match_wildcard(pattern, name); }

SearchStep FileSearch::first(std::string_view pattern, Wanted wanted, const char* dir_path, const NameRules& rules) {
  Kept one = kept(pattern, wanted, rules, names_);
  return started(list_dir(opendir(dir_path), &one, 1, error_));
}

SearchStep FileSearch::first_in(const FileHandle& dir, std::string_view pattern, Wanted wanted,
                                const NameRules& rules) {
  Kept one = kept(pattern, wanted, rules, names_);
  return started(list_dir(open_listing(dir), &one, 1, error_));
}

SearchStep FileSearch::first_both(const FileHandle& dir, std::string_view pattern, Wanted wanted, FileSearch& other,
                                  std::string_view other_pattern, Wanted other_wanted, SearchStep& other_step,
                                  const NameRules& rules, const NameRules& other_rules) {
  Kept both[] = {kept(pattern, wanted, rules, names_), kept(other_pattern, other_wanted, other_rules, other.names_)};
  const SearchStep listed = list_dir(open_listing(dir), both, 2, error_);
  other.error_ = error_;
  other_step = other.started(listed);
  return started(listed);
}

void sort_names(PackedNames& names) {
  // Byte by byte, as unsigned values, which strcmp compares.
  names.sort_by([](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

}  // namespace kelvrep
