#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_run.h"
#include "files/messages.h"

namespace kelvrep {

// The report as JSON Lines, in place of the text report on standard output
// (--json): an object for each file done, one for each directory that
// failed, and last the totals with the exit status. The messages still go
// to standard error; a file's or a directory's are in its object as well,
// as plain text (never escaped for a terminal), without the program's
// name before them and without their empty lines and last line end.
class JsonReport {
 public:
  // What became of a file.
  enum class Result { changed, unchanged, would_change, failed };

  // A file's turn begins: what is told from now on is of it.
  void begin_file();
  // A message, told as text; subject: what it names, shown as plain text.
  // Outside a file's turn, one of a directory gives its object at once.
  void told(const Report& report, Msg id, std::string_view subject, std::string_view text);
  // The backup made of the file of the turn, by its path.
  void backup_made(std::string path) { backup_ = std::move(path); }
  // The file's turn ended: its object, path as the list gives it.
  void file_done(const Report& report, std::string_view path, std::uint64_t changes, Result result);
  // The last object: the summary's figures, and the exit status.
  void totals(const Report& report, std::uint64_t files, std::uint64_t changes, std::uint64_t failed_files,
              int status) const;

 private:
  bool in_file_ = false;
  std::string message_;
  std::string backup_;
  std::uint64_t failed_directories_ = 0;
};

}  // namespace kelvrep
