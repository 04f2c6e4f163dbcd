/*
 * Gathers what is told during a file's turn and writes it as JSON objects, one to a line.
 * begin_file opens the turn, told then only adds to the pending message, and file_done closes the
 * turn and writes the object. Outside a turn, a message about a directory is written at once and
 * counted, and totals reports that count.
 */
#include "files/json_report.h"

#include "files/json_lines.h"

namespace kelvrep {

namespace {

// The messages about a directory, which fail it.
bool of_directory(Msg id) {
  switch (id) {
    case Msg::flush_dir:
    case Msg::enter_dir:
    case Msg::search_dir:
    case Msg::directory_loop:
    case Msg::return_dir:
    case Msg::dir_moved: return true;
    default: return false;
  }
}

// A message's text as its object has it: no program name before it, no
// empty line, no line end at its end.
std::string plain_message(std::string_view text) {
  constexpr std::string_view OURS = "kelvrep: ";
  if (text.starts_with(OURS)) text.remove_prefix(OURS.size());
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Skipping empty lines and putting the line end before each later line turns "\nA\n\nB\n" into
    // "A\nB".
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string_view token(JsonReport::Result result) {
  switch (result) {
    case JsonReport::Result::changed: return "changed";
    case JsonReport::Result::unchanged: return "unchanged";
    case JsonReport::Result::would_change: return "would-change";
    case JsonReport::Result::failed: break;
  }
  // Reached by failed, and by a value outside the enumeration too.
  return "failed";
}

}  // namespace

void JsonReport::begin_file() {
  in_file_ = true;
  // file_done leaves both strings as they are, so without this reset one file's message and backup
  // would show in the next file's object.
  message_.clear();
  backup_.clear();
}

void JsonReport::told(const Report& report, Msg id, std::string_view subject, std::string_view text) {
  const std::string message = plain_message(text);
  if (in_file_) {
    // One file can have several messages; they share one member, a line end between them.
    if (!message_.empty()) message_ += '\n';
    message_ += message;
    return;
  }
  // Other messages told outside a turn get no object here.
  if (!of_directory(id)) return;
  ++failed_directories_;
  report.line(JsonLine()
                  .text("type", "directory")
                  .text("path", subject)
                  .text("result", "failed")
                  .text("message", message)
                  .line());
}

void JsonReport::file_done(const Report& report, std::string_view path, std::uint64_t changes, Result result) {
  // From here on, a directory's message gets its own object instead of joining this file's.
  in_file_ = false;
  JsonLine line;
  line.text("type", "file").text("path", path).text("result", token(result)).number("changes", changes);
  if (!backup_.empty()) line.text("backup", backup_);
  if (!message_.empty()) line.text("message", message_);
  report.line(line.line());
}

void JsonReport::totals(const Report& report, std::uint64_t files, std::uint64_t changes, std::uint64_t failed_files,
                        int status) const {
  // status must not be negative, as the cast would turn it into a huge number.
  report.line(JsonLine()
                  .text("type", "totals")
                  .number("files", files)
                  .number("changes", changes)
                  .number("failed_files", failed_files)
                  .number("failed_directories", failed_directories_)
                  .number("status", static_cast<std::uint64_t>(status))
                  .line());
}

}  // namespace kelvrep
