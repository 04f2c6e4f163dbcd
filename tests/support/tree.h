#pragma once

#include <sys/types.h>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test {

// One entry of a tree: a file with its content and mode, a directory, a
// symbolic link to its target, or one more name of a file made before.
struct Entry {
  enum Kind { FILE, DIRECTORY, SYMLINK, HARD_LINK };
  Kind kind = FILE;
  std::string text;  // a file's content, a link's target
  mode_t mode_bits = 0644;

  Entry(const char* content) : text(content) {}             // NOLINT: a plain file is written as its content
  Entry(std::string content) : text(std::move(content)) {}  // NOLINT
  Entry(Kind k, std::string t, mode_t m) : kind(k), text(std::move(t)), mode_bits(m) {}
  Entry mode(mode_t m) const { return Entry(kind, text, m); }
};

inline Entry File(std::string content) { return Entry(Entry::FILE, std::move(content), 0644); }
inline Entry Dir() { return Entry(Entry::DIRECTORY, "", 0755); }
inline Entry Symlink(std::string target) { return Entry(Entry::SYMLINK, std::move(target), 0); }
// Another name of the file at path, from the top of the tree.
inline Entry HardLink(std::string path) { return Entry(Entry::HARD_LINK, std::move(path), 0); }

// A tree of entries by their paths from its top, written in the order
// given; the directories on the way are made as they are needed.
class Tree {
 public:
  Tree() = default;
  Tree(std::initializer_list<std::pair<std::string, Entry>> entries) : entries_(entries) {}

  Tree& add(std::string path, Entry entry) {
    entries_.emplace_back(std::move(path), std::move(entry));
    return *this;
  }
  // Writes the tree under top, made if it is not there; a file there
  // already is written again.
  void write(const std::string& top) const;

 private:
  std::vector<std::pair<std::string, Entry>> entries_;
};

// Every entry below dir but the directories, by its path from dir: a file
// as its mode and content ("644:old"), a symbolic link as "-> target".
std::map<std::string, std::string> read_tree(const std::string& dir);

}  // namespace test
