/*
 * Gives tests a scratch directory and helpers to fill, list and compare what is in it. TempDir
 * creates the directory and its destructor empties it through descriptors, passing over what
 * cannot be removed, while the helpers for writing, listing and making directories throw when they
 * fail. files_below walks a tree through list_dir and asks a describing function for each entry's
 * text; contents_below and state_below are that walk with different descriptions.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace test {

// An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's in templ, so path_
// is taken from it afterwards.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelvrep-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

namespace {

// Removes what dir holds, by descriptor, so that trees too deep to be named
// by a path go too. Gives back the rights a test took away on the way.
void remove_contents(int dir) {
  DIR* d = fdopendir(dir);
  // A failed fdopendir leaves dir with the caller, so it is closed here; after success closedir
  // does it.
  if (d == nullptr) {
    close(dir);
    return;
  }
  // Names are collected before anything is removed, so that the removals cannot disturb the
  // reading.
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  for (const std::string& n : names) {
    struct stat st;
    // Not following links makes a link to a directory count as a link: it is unlinked and its
    // target left alone.
    if (fstatat(dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A directory left without read or search rights could not be opened and emptied below.
      if (fchmodat(dirfd(d), n.c_str(), 0700, 0) != 0) {
        // Not ours to open up: removing what it holds fails below.
      }
      int sub = openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) remove_contents(sub);
      // Works once the directory is empty, hence after the recursion.
      unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(d), n.c_str(), 0);
    }
  }
  closedir(d);
}

}  // namespace

TempDir::~TempDir() {
  // The test may have closed the top directory as well, and the open below needs its rights back.
  chmod(path_.c_str(), 0700);
  int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) remove_contents(fd);
  rmdir(path_.c_str());
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  // Opened with 0600 and given its mode at the end, so that even a 0444 file can be filled and the
  // umask does not alter the result.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t w = write(fd, content.data() + done, content.size() - done);
    // Zero is an error too, since the loop would otherwise make no progress.
    if (w <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(w);
  }
  fchmod(fd, mode);
  close(fd);
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  close(fd);
  return out;
}

// Looks at the name itself, so a dangling link exists. A failed lstat of whatever cause gives
// false.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw std::runtime_error("cannot list " + dir);
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  // readdir promises no order, and the callers compare or walk the names in a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// rel is the key prefix, empty or ending in a slash: file b in directory a gets the key "a/b".
// Directories have no entry of their own, so an empty one leaves no trace in the map.
void files_below(const std::string& dir, const std::string& rel, const FileDescription& describe,
                 std::map<std::string, std::string>& out) {
  for (const std::string& n : list_dir(dir)) {
    const std::string path = dir + "/" + n;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    if (S_ISDIR(st.st_mode)) {
      files_below(path, rel + n + "/", describe, out);
    } else {
      out[rel + n] = describe(path, st);
    }
  }
}

}  // namespace

std::map<std::string, std::string> files_below(const std::string& dir, const FileDescription& describe) {
  std::map<std::string, std::string> out;
  files_below(dir, "", describe, out);
  return out;
}

// The walk does not follow links but read_file does: a link is told by its target's content, and a
// dangling one throws.
std::map<std::string, std::string> contents_below(const std::string& dir) {
  return files_below(dir, [](const std::string& path, const struct stat&) { return read_file(path); });
}

// The inode shows a file that was replaced by another with the same content. Inode 12, nanoseconds
// 500 and content "abc" give "12:500:abc".
std::map<std::string, std::string> state_below(const std::string& dir) {
  return files_below(dir, [](const std::string& path, const struct stat& st) {
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" + read_file(path);
  });
}

// The umask cuts mode here, unlike in write_file. A directory that is already there throws.
void make_dir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0) throw std::runtime_error("cannot mkdir " + path);
}

// A path that cannot be resolved comes back as it was given.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> temps;
  for (const std::string& n : list_dir(dir)) {
    // A name that is nothing but the suffix does not count; "a.CTN" has 5 characters and is
    // compared from index 1.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".CTN") == 0) temps.push_back(n);
  }
  return temps;
}

}  // namespace test
