#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in dir, sorted, "." and ".." left out.
std::vector<std::string> list_dir(const std::string& dir);
void make_dir(const std::string& path, mode_t mode = 0755);
// The path with every link resolved, as the program names directories.
std::string real_path(const std::string& path);
// Every file below dir (links and other non-directories included, never
// followed), by its path from dir, as describe tells of it.
using FileDescription = std::function<std::string(const std::string& path, const struct stat& st)>;
std::map<std::string, std::string> files_below(const std::string& dir, const FileDescription& describe);
// The same, each told by its content.
std::map<std::string, std::string> contents_below(const std::string& dir);
// The same, each told by its inode, its modification time and its content:
// what a run that touched nothing leaves as it was.
std::map<std::string, std::string> state_below(const std::string& dir);
// The names of the temporary files (*.CTN) in dir, sorted.
std::vector<std::string> temp_files(const std::string& dir);

}  // namespace test
