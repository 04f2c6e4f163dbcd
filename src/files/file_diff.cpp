#include "files/file_diff.h"

#include <cinttypes>
#include <cstdio>

#include "engine/unified_diff.h"
#include "files/file_rewrite.h"
#include "files/shown_name.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// Writes a diff to the report's out. On a terminal, whatever would drive
// it is escaped, and with colour the removed lines are red and the added
// green; into a pipe every byte goes as it is, for patch.
class DiffPrinter final : public DiffOutput {
 public:
  DiffPrinter(const FileRun& run, std::string path) : run_(run), path_(std::move(path)) {}

  void begin() override {
    std::fprintf(run_.report.out, "--- %s\n+++ %s\n", header_name("a/").c_str(), header_name("b/").c_str());
  }
  void text(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), run_.report.out); }
  void line(char kind, std::string_view content) override {
    std::FILE* const out = run_.report.out;
    const char* colour = !run_.diff.colour ? nullptr : kind == '-' ? "\033[31m" : kind == '+' ? "\033[32m" : nullptr;
    if (colour != nullptr) std::fputs(colour, out);
    std::fputc(kind, out);
    if (run_.report.out_terminal) {
      const std::string shown = shown_text(content, true);
      std::fwrite(shown.data(), 1, shown.size(), out);
    } else {
      std::fwrite(content.data(), 1, content.size(), out);
    }
    if (colour != nullptr) std::fputs("\033[m", out);
    std::fputc('\n', out);
  }

 private:
  // The file's name after side in a header. A blank would end it for
  // patch; a tab after it says where it ends. A tab or a line end in it
  // would end it whatever follows: then it goes in double quotes with C
  // escapes, as git writes such names, which patch and git apply both read.
  std::string header_name(const char* side) const {
    if (path_.find_first_of("\t\n\v\f\r") == std::string::npos) {
      return side + run_.report.out_name(path_) + (path_.find(' ') != std::string::npos ? "\t" : "");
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

// A scan of name in its turn that tells seen its input.
Status scan_seen(FileRun& run, const FileHandle& dir, const std::string& name, PassObserver& seen,
                 std::uint64_t& changes) {
  PrepareWay way{run.replacement, run.buffers};
  way.dry = true;
  way.seen = &seen;
  const PreparedFile p = prepare_file(dir, name, way);
  changes = p.changes;
  if (!p.ready()) return told_failure(run.report, name, p);
  return Status::ok;
}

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

Status show_diff(FileRun& run, const FileHandle& dir, const std::string& name) {
  const std::string path = diff_path(run.report, name);
  std::uint64_t changes = 0;
  // Whether it is text must be known before a line of its diff goes out,
  // and the counts of a hunk too large to hold before its first line.
  DiffPlan plan;
  UnifiedDiff probe(nullptr, &plan);
  if (scan_seen(run, dir, name, probe, changes) != Status::ok) return Status::failed;
  probe.finish();
  if (!probe.text()) {
    std::fprintf(run.report.out, "Binary file %s: %" PRIu64 " changes\n", run.report.out_name(path).c_str(), changes);
    return Status::ok;
  }
  DiffPrinter printer(run, path);
  for (std::size_t pass = 0; pass < plan.passes(); ++pass) {
    UnifiedDiff diff(&printer, &plan, pass);
    if (scan_seen(run, dir, name, diff, changes) != Status::ok) return Status::failed;
    diff.finish();
    if (diff.mismatch()) {
      std::fprintf(run.report.error_out(), "Diff of %s cut short: the file changed while it was read\n",
                   run.report.file_name(name).c_str());
      return Status::failed;
    }
  }
  return Status::ok;
}

}  // namespace kelvrep
