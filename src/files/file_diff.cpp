#include "files/file_diff.h"

#include <string>

#include "engine/unified_diff.h"
#include "files/messages.h"
#include "files/run_config.h"
#include "files/run_state.h"
#include "platform/path_join.h"
#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// The colours of a diff, git's own: its lines begin with one, and the
// reset ends each before its line end.
constexpr std::string_view HEADER_COLOUR = "\033[1m";
constexpr std::string_view HUNK_COLOUR = "\033[36m";
constexpr std::string_view REMOVED_COLOUR = "\033[31m";
constexpr std::string_view ADDED_COLOUR = "\033[32m";
constexpr std::string_view RESET_COLOUR = "\033[m";

// Writes a diff to the report's out. On a terminal, whatever would drive
// it is escaped; into a pipe every byte goes as it is, for patch. With
// colour, the file's header lines are bold, a hunk's header cyan, the
// removed lines red and the added green; the rest is plain.
class DiffPrinter final : public DiffOutput {
 public:
  DiffPrinter(const FileRun& run, std::string path) : run_(run), path_(std::move(path)) {}

  void begin() override {
    run_.state.report.line(coloured(HEADER_COLOUR, "--- " + header_name("a/")) +
                           coloured(HEADER_COLOUR, "+++ " + header_name("b/")));
  }
  void text(std::string_view line) override {
    if (!run_.config.diff_colour || !line.starts_with("@@")) {
      run_.state.report.line(line);
      return;
    }
    run_.state.report.line(coloured(HUNK_COLOUR, line.substr(0, line.size() - 1)));
  }
  void line(char kind, std::string_view content) override {
    const std::string_view colour = !run_.config.diff_colour ? ""
                                    : kind == '-'            ? REMOVED_COLOUR
                                    : kind == '+'            ? ADDED_COLOUR
                                                             : "";
    std::string line;
    line.reserve(content.size() + 16);
    line += colour;
    line += kind;
    if (run_.state.report.out_terminal) {
      line += shown_text(content, true);
    } else {
      line += content;
    }
    if (!colour.empty()) line += RESET_COLOUR;
    line += '\n';
    run_.state.report.line(line);
  }

 private:
  // A line without its line end, and the line end: in colour when the
  // diff is.
  std::string coloured(std::string_view colour, std::string_view line) const {
    if (!run_.config.diff_colour) return std::string(line) + '\n';
    std::string out;
    out.reserve(colour.size() + line.size() + RESET_COLOUR.size() + 1);
    out += colour;
    out += line;
    out += RESET_COLOUR;
    out += '\n';
    return out;
  }

  // The file's name after side in a header. A blank would end it for
  // patch; a tab after it says where it ends. A tab or a line end in it
  // would end it whatever follows, and patch drops blanks at its end even
  // before a tab: then it goes in double quotes with C escapes, as git
  // writes such names, which patch and git apply both read.
  std::string header_name(const char* side) const {
    if (path_.find_first_of("\t\n\v\f\r") == std::string::npos && path_.back() != ' ') {
      return side + run_.state.report.out_name(path_) + (path_.find(' ') != std::string::npos ? "\t" : "");
    }
    std::string quoted = std::string("\"") + side;
    for (const char c : shown_name(path_, true)) {
      if (c == '"') quoted += '\\';
      quoted += c;
    }
    return quoted + '"';
  }

  const FileRun& run_;
  const std::string path_;
};

}  // namespace

std::string diff_path(const Report& report, const std::string& name) {
  std::string path = report.where + name;
  if constexpr (PATH_SEPARATOR == '\\') {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

Status show_diff(FileRun& run, const std::string& name, const DiffScan& scan) {
  const std::string path = diff_path(run.state.report, name);
  std::uint64_t changes = 0;
  // Whether it is text must be known before a line of its diff goes out,
  // and the counts of a hunk too large to hold before its first line.
  DiffPlan plan;
  UnifiedDiff probe(nullptr, &plan);
  if (scan(probe, changes) != Status::ok) return Status::failed;
  probe.finish();
  if (!probe.text()) {
    run.state.report.line("Binary file " + run.state.report.out_name(path) + ": " + std::to_string(changes) +
                          " changes\n");
    return Status::ok;
  }
  DiffPrinter printer(run, path);
  for (std::size_t pass = 0; pass < plan.passes(); ++pass) {
    UnifiedDiff diff(&printer, &plan, pass);
    if (scan(diff, changes) != Status::ok) return Status::failed;
    diff.finish();
    if (diff.mismatch()) {
      tell(run.state.report, Msg::diff_cut_short, {.name = as_file(name)});
      return Status::failed;
    }
  }
  return Status::ok;
}

}  // namespace kelvrep
