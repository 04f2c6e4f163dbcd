/*
 * Puts a described tree on disk and reads one back as text to compare. Tree::write makes missing
 * parents before each entry, and read_tree describes files and links through files_below, so
 * directories do not appear in its result.
 */
#include "support/tree.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.h"

namespace test {

namespace {

// Makes dir and those above it up to top, where they are not there.
void make_dirs(const std::string& top, const std::string& path) {
  // The last component is left to the caller: "a/b/c" makes a and a/b, and "c" makes nothing.
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = top + "/" + path.substr(0, slash);
    if (!exists(dir)) make_dir(dir);
  }
}

}  // namespace

void Tree::write(const std::string& top) const {
  if (!exists(top)) make_dir(top);
  for (const auto& [path, e] : entries_) {
    make_dirs(top, path);
    const std::string full = top + "/" + path;
    switch (e.kind) {
      case Entry::FILE: write_file(full, e.text, e.mode_bits); break;
      case Entry::DIRECTORY:
        // An earlier entry below it may have made it already; it then keeps the mode it has.
        if (!exists(full)) make_dir(full, e.mode_bits);
        break;
      case Entry::SYMLINK:
        if (symlink(e.text.c_str(), full.c_str()) != 0) throw std::runtime_error("cannot link " + full);
        break;
      case Entry::HARD_LINK:
        // The target is named from top and must exist by now.
        if (link((top + "/" + e.text).c_str(), full.c_str()) != 0) throw std::runtime_error("cannot link " + full);
        break;
    }
  }
}

std::map<std::string, std::string> read_tree(const std::string& dir) {
  return files_below(dir, [](const std::string& path, const struct stat& st) -> std::string {
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      // readlink adds no terminating null, so the length comes from n.
      return "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    char mode[8];
    snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    // A file of mode 0644 holding "x" reads "644:x".
    return std::string(mode) + ":" + read_file(path);
  });
}

}  // namespace test
