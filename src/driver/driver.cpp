#include "driver/driver.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmdline/hex_literal.h"
#include "cmdline/texts.h"
#include "engine/process_stream.h"
#include "engine/replace_chunk.h"
#include "files/name_list.h"
#include "files/path_names.h"
#include "files/progress.h"
#include "files/run_files.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"
#include "platform/path_join.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace kelvrep {

static_assert(MAX_ARG_LENGTH <= MAX_STRING, "the longest argument must be a string the engine takes");

namespace {

// Where a message goes, once the report lines before it are out.
std::FILE* error_out(const Io& io) {
  std::fflush(io.out);
  return io.err;
}

// Parses and checks the command line; on an error, -?, --help or --version
// prints what it must and gives the exit status to end with.
std::optional<int> examine_command_line(CommandLine& cl, int argc, const char* const* argv, const Io& io) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage_text.data(), io.out);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(version_text().c_str(), io.out);
    return 0;
  }
  const auto refuse = [&] {
    // The banner stays before the reason where both go to one file.
    std::fflush(io.out);
    show_fault(io.err, cl.fault);
    show_usage(io.err);
    return 1;
  };
  const int count = parse_args(cl, argc, argv);
  if (count < 0) return refuse();
  switch (assign_roles(cl, count)) {
    case Roles::usage_help: show_usage(io.err); return 0;
    case Roles::usage_error: return refuse();
    case Roles::ok: break;
  }
  // Pipe mode changes no file: there is nothing to leave undone or list.
  if (cl.pipe_mode && (cl.dry_run || cl.list || cl.keep_going || !cl.backup_suffix.empty())) {
    cl.fault = std::string(cl.diff         ? "--diff"
                           : cl.dry_run    ? "--dry-run"
                           : cl.list       ? "--list"
                           : cl.keep_going ? "--keep-going"
                                           : "--backup") +
               " and -p cannot both be given";
    return refuse();
  }
  // Both would be all that goes to standard output.
  if (cl.diff && cl.list) {
    cl.fault = "--diff and --list cannot both be given";
    return refuse();
  }
  // The list, or the diff, is all that goes to standard output.
  if (cl.list || cl.diff) cl.quiet_mode = true;
  show_banner(io.out, cl.quiet_mode);
  if (!decode_strings(cl)) return refuse();
  return std::nullopt;
}

// A path from the root of no drive in particular ("\x", not a share's
// "\\server"): it is on the current drive.
bool from_any_root(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  return !path.empty() && sep(path[0]) && !(path.size() > 1 && sep(path[1]));
}

// path as messages name it: from a root, with the drive it is on (on
// POSIX there is none); any other as it was given.
std::string with_drive(const std::string& path) { return from_any_root(path) ? current_drive() + path : path; }

// Opens the directory of the file specification as handle (on Windows its
// drive is made current first) and leaves the bare pattern, and in shown
// those as the user gave them, with the system's separators. Without a
// directory, handle is the current one, start. Reports and fails when that
// cannot be done.
Status open_spec_directory(const std::string& spec, FileHandle& start, std::string& pattern, std::string& shown,
                           FileHandle& handle, const Report& report) {
  PathPieces pieces = split_path(spec);
  pattern = make_path({"", "", pieces.name, pieces.ext});
  if (!pieces.drive.empty()) {
    if (SysError err = set_current_drive(std::toupper(static_cast<unsigned char>(pieces.drive[0])) - 64)) {
      if (err == SysError::no_drives()) {
        // The drive already ends in its colon.
        std::fprintf(report.error_out(), "Could not change to drive %s (this system has no drive letters)\n",
                     report.err_name(pieces.drive).c_str());
      } else {
        std::fprintf(report.error_out(), "Could not change to drive %s (%s)\n", report.err_name(pieces.drive).c_str(),
                     describe(err).c_str());
      }
      return Status::failed;
    }
  }
  std::string dir = pieces.dir;
  for (char& c : dir) {
    if (c == '\\' || c == '/') c = PATH_SEPARATOR;
  }
  // The directory is named with its drive: the one given, or for a path
  // from a root the current one.
  const std::string drive = pieces.drive.empty() && from_any_root(dir) ? current_drive() : pieces.drive;
  shown = drive + dir;
  if (dir.size() > 1 && dir.back() == PATH_SEPARATOR) dir.pop_back();
  if (dir.empty()) {
    handle = std::move(start);
    return Status::ok;
  }
  FileId id;
  if (SysError err = open_directory(dir, handle, id)) {
    report_error(report.error_out(), "Could not enter directory", report.err_name(drive + dir), err);
    return Status::failed;
  }
  return Status::ok;
}

// A directory named without a pattern finds no file: says how to reach its
// files. In a tree a name is a file name to look for everywhere, and says
// nothing of directories.
void explain_directory(const std::string& spec, const std::string& pattern, const Report& report) {
  if (spec.empty() || pattern.find_first_of("*?") != std::string::npos || !is_directory(spec)) return;
  std::string files = with_drive(spec);
  if (files.back() != '/' && files.back() != '\\' && files.back() != ':') files += PATH_SEPARATOR;
  files += '*';
  const std::string shown = report.err_name(with_drive(spec));
  std::fprintf(report.error_out(),
               "kelvrep: %s is a directory; to change the files in it, give a pattern such as '%s'\n", shown.c_str(),
               report.err_name(files).c_str());
}

// The summary, and whether the report reached standard output: lines
// that never arrived are a failure too, not a quiet success.
int finish_report(const CommandLine& cl, const FileRun& run, const Io& io, Status result) {
  if (!cl.quiet_mode) {
    std::fprintf(io.out, "\nProcessed %" PRIu64 " file(s) for a total of %" PRIu64 " changes.\n",
                 run.counters.files_processed, run.counters.total_changes);
  }
  if (SysError err = flush_stream(io.out)) {
    report_error(error_out(io), "Error writing standard output", err);
    result = Status::failed;
  } else if (io.out_closed && !cl.quiet_mode) {
    report_error(error_out(io), "Error writing standard output", SysError::not_open());
    result = Status::failed;
  }
  return result == Status::ok ? 0 : 1;
}

// The files the list names, in its order; standard input for "-".
// A long run tells how far it has come, where somebody watches and
// nothing else is asked of standard error's terminal: not with -q, the
// list, or the differences, whose output is the point. Ended before the
// summary and any message after the run.
class ShownProgress {
 public:
  ShownProgress(const CommandLine& cl, Report& report, const Io& io) : report_(report) {
    if (!report.err_terminal || cl.quiet_mode || cl.list || cl.diff) return;
    line_.emplace(io.out, io.err, report.out_terminal);
    report.progress = &*line_;
  }
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;
  ~ShownProgress() { end(); }

  void end() {
    if (line_) line_->stop();
    report_.progress = nullptr;
  }

 private:
  Report& report_;
  std::optional<Progress> line_;
};

int run_list(const CommandLine& cl, FileRun& run, const Io& io) {
  const bool from_input = cl.files0_from == "-";
  const std::string shown = from_input ? std::string("standard input") : cl.files0_from;
  FileHandle file;
  if (!from_input) {
    if (SysError err = open_to_read(cl.files0_from, file)) {
      report_error(error_out(io), "kelvrep: could not open the list", run.report.err_name(shown), err);
      return 1;
    }
  }
  NameList list(from_input ? io.in : file.get(), longest_path());
  ShownProgress progress(cl, run.report, io);
  const Status result = run_listed(run, list, shown, usable_processors());
  progress.end();
  return finish_report(cl, run, io, result);
}

}  // namespace

int kelvrep_main(int argc, const char* const* argv, const Io& io) {
  CommandLine cl;
  if (std::optional<int> status = examine_command_line(cl, argc, argv, io)) return *status;

  FileRun run;
  const arg_entry& find = cl.arg_table[static_cast<std::size_t>(cl.find_index)];
  const arg_entry& repl = cl.arg_table[static_cast<std::size_t>(cl.repl_index)];
  run.replacement = {std::string_view(find.text.data(), find.len),
                     std::string_view(repl.text.data(), repl.len),
                     {cl.word, cl.ignore_case, cl.keep_case}};
  run.report = {io.out, io.err, cl.quiet_mode, is_terminal(io.out), is_terminal(io.err), {}, false};
  run.dry_run = cl.dry_run;
  run.keep_going = cl.keep_going;
  run.backup_suffix = cl.backup_suffix;
  if (cl.list) run.list = cl.null ? FileRun::List::nul : FileRun::List::lines;
  // Names ended by NUL are for another program to read, byte for byte.
  if (run.list == FileRun::List::nul) set_line_ends(io.out, LineEnds::bytes);
  if (cl.diff) {
    // Colour only for a person: on a terminal, and not where NO_COLOR asks
    // for none (set and not empty).
    const char* no_colour = std::getenv("NO_COLOR");
    run.diff = {true, run.report.out_terminal && (no_colour == nullptr || *no_colour == '\0')};
  }
  take_file_size_limit_as_error();
  if (cl.pipe_mode) {
    const Status result = run_pipe(run, io.in, io.out_handle, usable_processors());
    return finish_report(cl, run, io, result);
  }

  // A run over files may start threads (the progress line's first): the
  // table of descriptors they share is made large enough for them now, so
  // that it need not grow while they run.
  reserve_descriptors(tuning::RESERVED_DESCRIPTORS);
  return_large_blocks();
  // The report is not worth stopping half-way through a set of files.
  ignore_broken_pipes();
  // An interrupted run leaves no temporary file behind.
  install_interrupt_cleanup();
  if (!cl.files0_from.empty()) return run_list(cl, run, io);
  FileHandle start;
  if (SysError err = open_current_dir(start)) {
    report_error(error_out(io), "Could not open the current directory", err);
    return 1;
  }
  std::string pattern;
  const std::string& spec = cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text;
  std::string shown;
  FileHandle dir;
  if (open_spec_directory(spec, start, pattern, shown, dir, run.report) != Status::ok) return 1;
  // In a tree, a file in a message is named by its path from where the
  // run started: a name alone would not say which directory.
  run.report.where = shown;
  run.report.by_path = cl.recurse_mode;
  ShownProgress progress(cl, run.report, io);
  Status result = run_files(run, dir, cl.recurse_mode, pattern, usable_processors());
  progress.end();
  if (result == Status::ok && run.counters.files_processed == 0 && !cl.recurse_mode) {
    explain_directory(spec, pattern, run.report);
  }
  return finish_report(cl, run, io, result);
}

}  // namespace kelvrep
