#include "driver/driver.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cmdline/hex_literal.h"
#include "cmdline/texts.h"
#include "engine/process_stream.h"
#include "engine/replace_chunk.h"
#include "files/path_names.h"
#include "files/run_files.h"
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

// The first long option given whose work the run cannot do yet.
const char* unbuilt_option(const CommandLine& cl) {
  if (cl.diff) return "--diff";
  if (!cl.files0_from.empty()) return "--files0-from";
  if (!cl.backup_suffix.empty()) return "--backup";
  return nullptr;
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
  if (cl.pipe_mode && (cl.dry_run || cl.list || cl.keep_going)) {
    cl.fault = std::string(cl.dry_run ? "--dry-run"
                           : cl.list  ? "--list"
                                      : "--keep-going") +
               " and -p cannot both be given";
    return refuse();
  }
  // The list is all that goes to standard output.
  if (cl.list) cl.quiet_mode = true;
  show_banner(io.out, cl.quiet_mode);
  if (!decode_strings(cl)) return refuse();
  // Refused rather than left out: a dry run that writes is worse than none.
  if (const char* option = unbuilt_option(cl)) {
    std::fflush(io.out);
    std::fprintf(io.err, "kelvrep: %s is not available yet\n", option);
    return 1;
  }
  return std::nullopt;
}

// Makes the drive and directory of the file specification current and
// leaves the bare pattern, and in shown those as the user gave them, with
// the system's separators. Reports and fails when that cannot be done.
Status go_to_spec_directory(const std::string& spec, std::string& pattern, std::string& shown, const Report& report) {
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
  shown = pieces.drive + dir;
  if (dir.size() > 1 && dir.back() == PATH_SEPARATOR) dir.pop_back();
  if (!dir.empty()) {
    if (SysError err = set_current_dir(dir)) {
      report_error(report.error_out(), "Could not enter directory", report.err_name(dir), err);
      return Status::failed;
    }
  }
  return Status::ok;
}

// A directory named without a pattern finds no file: says how to reach its
// files. In a tree a name is a file name to look for everywhere, and says
// nothing of directories.
void explain_directory(const std::string& spec, const std::string& pattern, const Report& report) {
  if (spec.empty() || pattern.find_first_of("*?") != std::string::npos || !is_directory(spec)) return;
  std::string files = spec;
  if (files.back() != '/' && files.back() != '\\' && files.back() != ':') files += PATH_SEPARATOR;
  files += '*';
  const std::string shown = report.err_name(spec);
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
  if (cl.list) run.list = cl.null ? FileRun::List::nul : FileRun::List::lines;
  take_file_size_limit_as_error();
  if (cl.pipe_mode) {
    const Status result = run_pipe(run, io.in, io.out_handle, usable_processors());
    return finish_report(cl, run, io, result);
  }

  // The report is not worth stopping half-way through a set of files.
  ignore_broken_pipes();
  // An interrupted run leaves no temporary file behind.
  install_interrupt_cleanup();
  SavedDir start;
  if (SysError err = start.save()) {
    report_error(error_out(io), "Could not open the current directory", err);
    return 1;
  }
  std::string pattern;
  const std::string& spec = cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text;
  std::string shown;
  if (go_to_spec_directory(spec, pattern, shown, run.report) != Status::ok) {
    (void)start.restore();
    return 1;
  }
  // In a tree, a file in a message is named by its path from where the
  // run started: a name alone would not say which directory.
  run.report.where = shown;
  run.report.by_path = cl.recurse_mode;
  Status result = run_files(run, cl.recurse_mode, pattern, usable_processors());
  if (SysError err = start.restore()) {
    report_error(error_out(io), "Could not return to the starting directory", err);
    result = Status::failed;
  } else if (result == Status::ok && run.counters.files_processed == 0 && !cl.recurse_mode) {
    explain_directory(spec, pattern, run.report);
  }
  return finish_report(cl, run, io, result);
}

}  // namespace kelvrep
