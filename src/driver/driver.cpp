#include "driver/driver.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <optional>
#include <string>

#include "cmdline/hex_literal.h"
#include "cmdline/texts.h"
#include "engine/process_stream.h"
#include "files/path_names.h"
#include "files/shown_name.h"
#include "files/process_files.h"
#include "files/process_tree.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/interrupt.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace kelvrep {

namespace {

// Parses and checks the command line; on an error or -? prints the usage
// text and gives the exit status to end with.
std::optional<int> examine_command_line(CommandLine& cl, int argc, const char* const* argv,
                                        const Io& io) {
  if (parse_args(cl, argc, argv) < 0) {
    show_usage(io.err);
    return 1;
  }
  switch (assign_roles(cl, argc)) {
    case Roles::usage_help:
      show_usage(io.err);
      return 0;
    case Roles::usage_error:
      show_usage(io.err);
      return 1;
    case Roles::ok:
      break;
  }
  show_banner(io.out, cl.quiet_mode);
  // An empty search string would match nowhere and everywhere at once.
  if (decode_hex_arg(cl, cl.find_index) != 0 || decode_hex_arg(cl, cl.repl_index) != 0 ||
      cl.arg_table[static_cast<std::size_t>(cl.find_index)].len == 0) {
    show_usage(io.err);
    return 1;
  }
  return std::nullopt;
}

// Makes the drive and directory of the file specification current and
// leaves the bare pattern. Reports and gives false when that cannot be done.
bool go_to_spec_directory(const std::string& spec, std::string& pattern, std::FILE* err, bool err_terminal) {
  PathPieces pieces = split_path(spec);
  pattern = make_path({"", "", pieces.name, pieces.ext});
  if (!pieces.drive.empty()) {
    if (set_current_drive(std::toupper(static_cast<unsigned char>(pieces.drive[0])) - 64) != 0) {
      std::fprintf(err, "Could not change to drive %s: this system has no drive letters\n",
                   shown_name(pieces.drive, err_terminal).c_str());
      return false;
    }
  }
  std::string dir = pieces.dir;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!dir.empty()) {
    if (int rc = set_current_dir(dir); rc != 0) {
      report_error(err, "Could not enter directory", shown_name(dir, err_terminal), rc);
      return false;
    }
  }
  return true;
}

}  // namespace

int run_mode(const CommandLine& cl, RunState& state, const Io& io, std::string_view pattern) {
  if (cl.pipe_mode) {
    InStream in(io.in_fd);
    // What has come through a live pipeline goes on before the next wait.
    in.stop_when_idle();
    OutStream out(io.out_fd);
    return process_stream(in, out, state);
  }
  if (cl.recurse_mode) return process_tree(state, pattern);
  return process_files(state, pattern);
}

int kelvrep_main(int argc, const char* const* argv, const Io& io) {
  CommandLine cl;
  if (std::optional<int> status = examine_command_line(cl, argc, argv, io)) return *status;

  RunState state;
  state.find = cl.arg_table[static_cast<std::size_t>(cl.find_index)].text;
  state.repl = cl.arg_table[static_cast<std::size_t>(cl.repl_index)].text;
  state.quiet_mode = cl.quiet_mode;
  state.out = io.out;
  state.err = io.err;
  state.out_terminal = is_terminal(io.out);
  state.err_terminal = is_terminal(io.err);

  SavedDir start;
  std::string pattern;
  if (!cl.pipe_mode) {
    // The report is not worth stopping half-way through a set of files.
    ignore_broken_pipes();
    // An interrupted run leaves no temporary file behind.
    install_interrupt_cleanup();
    if (int rc = start.save(); rc != 0) {
      report_error(io.err, "Could not open the current directory", rc);
      return 1;
    }
    const std::string& spec = cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text;
    if (!go_to_spec_directory(spec, pattern, io.err, state.err_terminal)) {
      (void)start.restore();
      return 1;
    }
  }

  int result = run_mode(cl, state, io, pattern);

  if (!cl.pipe_mode) {
    if (int rc = start.restore(); rc != 0) {
      report_error(io.err, "Could not return to the starting directory", rc);
      result = 1;
    }
  }
  if (!cl.quiet_mode) {
    std::fprintf(io.out, "\nProcessed %" PRIu64 " file(s) for a total of %" PRIu64 " changes.\n",
                 state.files_processed, state.total_changes);
  }
  // Report lines that never arrived are a failure too, not a quiet success.
  if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
    report_error(io.err, "Error writing standard output", errno != 0 ? errno : EIO);
    result = 1;
  } else if (io.out_closed && !cl.quiet_mode) {
    report_error(io.err, "Error writing standard output", EBADF);
    result = 1;
  }
  return result != 0 ? 1 : 0;
}

}  // namespace kelvrep
