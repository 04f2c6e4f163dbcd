#include "driver/driver.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/arg_table.h"
#include "cmdline/configure.h"
#include "cmdline/pairs_file.h"
#include "cmdline/texts.h"
#include "engine/pair_set.h"
#include "engine/process_stream.h"
#include "engine/replace_chunk.h"
#include "files/json_report.h"
#include "files/messages.h"
#include "files/name_list.h"
#include "files/path_names.h"
#include "files/progress.h"
#include "files/report_buffer.h"
#include "files/run_config.h"
#include "files/run_files.h"
#include "files/run_state.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"
#include "platform/path_join.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace kelvrep {

static_assert(MAX_ARG_LENGTH <= MAX_STRING, "the longest argument must be a string the engine takes");

namespace {

// Reads the table of --pairs from the file from ("-": standard input) into
// config.pairs, whole, before anything is shown or touched; false, having
// told why, when the file cannot be read or is not a table of pairs.
bool read_pairs(const std::string& from, RunConfig& config, const Io& io) {
  const Report report{.out = io.out, .err = io.err, .quiet = true, .err_terminal = is_terminal(io.err)};
  const bool from_input = from == "-";
  const std::string shown = from_input ? std::string("standard input") : from;
  FileHandle file;
  if (!from_input) {
    if (SysError err = open_to_read(from, file)) {
      tell(report, Msg::pairs_open, {.name = as_given(shown)}, err);
      return false;
    }
  }
  InStream in(from_input ? io.in : file.get());
  PairsParser parser(config.matching.ignore_case);
  std::vector<char> block(std::size_t{64} * 1024);
  bool ok = true;
  while (ok && !in.eof() && !in.failed()) {
    const std::size_t got = in.read(block.data(), block.size());
    ok = parser.take(std::string_view(block.data(), got));
  }
  if (in.failed()) {
    tell(report, Msg::pairs_read, {.name = as_given(shown)}, in.error());
    return false;
  }
  if (!ok || !parser.finish()) {
    show_fault(io.err, parser.fault());
    return false;
  }
  if (parser.pairs().empty()) {
    tell(report, Msg::pairs_empty, {.name = as_given(shown)});
    return false;
  }
  config.pairs = std::move(parser.pairs());
  return true;
}

// Reads the command line into config, and into hints_if_none what to tell
// should the run find no file; on an error, -?, --help or --version prints
// what it must and gives the exit status to end with.
std::optional<int> examine_command_line(RunConfig& config, std::vector<std::string>& hints_if_none, int argc,
                                        const char* const* argv, const Io& io) {
  // --help and --version, or a beginning of one that names only it, alone.
  const std::vector<const LongOption*> meant = argc == 2 && std::strncmp(argv[1], "--", 2) == 0
                                                   ? long_options_meant(argv[1] + 2)
                                                   : std::vector<const LongOption*>();
  if (meant.size() == 1 && meant.front()->name == "help") {
    std::fputs(help_text().c_str(), io.out);
    return 0;
  }
  if (meant.size() == 1 && meant.front()->name == "version") {
    std::fputs(version_text().c_str(), io.out);
    return 0;
  }
  // Colour, unless --color says otherwise, only for a person: on a
  // terminal, and not where NO_COLOR asks for none (set and not empty) or
  // the terminal is one that shows no colour (TERM=dumb).
  const char* no_colour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  const bool colour = is_terminal(io.out) && (no_colour == nullptr || *no_colour == '\0') &&
                      (term == nullptr || std::strcmp(term, "dumb") != 0);
  const BackupDefaults backups{std::getenv("VERSION_CONTROL"), std::getenv("SIMPLE_BACKUP_SUFFIX")};
  Configured configured = configure(argc, argv, colour, backups);
  const auto refuse = [&] {
    // The banner stays before the reason where both go to one file.
    std::fflush(io.out);
    show_fault(io.err, configured.fault);
    for (const std::string& hint : configured.hints) show_fault(io.err, hint);
    show_usage(io.err);
    return 1;
  };
  if (configured.verdict == Configured::Verdict::run || configured.verdict == Configured::Verdict::usage_help) {
    for (const std::string& hint : configured.hints) show_fault(io.err, hint);
  }
  switch (configured.verdict) {
    case Configured::Verdict::usage_help: show_usage(io.err); return 0;
    case Configured::Verdict::refused: return refuse();
    case Configured::Verdict::refused_strings: show_banner(io.out, configured.config.quiet); return refuse();
    case Configured::Verdict::run: break;
  }
  // The table is read and built whole before anything is shown or
  // touched: one too large for the memory there is ends the run here.
  try {
    if (!configured.pairs_from.empty() && !read_pairs(configured.pairs_from, configured.config, io)) return 1;
    RunConfig& made = configured.config;
    if (!made.pairs.empty()) made.pair_set = std::make_shared<const PairSet>(made.pairs, made.matching);
  } catch (const std::bad_alloc&) {
    const Report report{.out = io.out, .err = io.err, .quiet = true};
    tell(report, Msg::pairs_memory, {});
    return 1;
  }
  show_banner(io.out, configured.config.quiet);
  config = std::move(configured.config);
  hints_if_none = std::move(configured.hints_if_none);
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
// directory, handle is the current one: start, or with a drive, that
// drive's. Reports and fails when that
// cannot be done.
Status open_spec_directory(const std::string& spec, FileHandle& start, std::string& pattern, std::string& shown,
                           FileHandle& handle, const Report& report) {
  PathPieces pieces = split_path(spec);
  pattern = make_path({"", "", pieces.name, pieces.ext});
  if (!pieces.drive.empty()) {
    if (SysError err = set_current_drive(std::toupper(static_cast<unsigned char>(pieces.drive[0])) - 64)) {
      // The drive already ends in its colon, which the message has.
      const std::string_view letter = std::string_view(pieces.drive).substr(0, pieces.drive.size() - 1);
      tell(report, err == SysError::no_drives() ? Msg::no_drive_letters : Msg::change_drive, {.name = as_given(letter)},
           err);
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
  if (dir.empty() && pieces.drive.empty()) {
    handle = std::move(start);
    return Status::ok;
  }
  if (dir.empty()) {
    // A drive alone ("C:*.txt") names that drive's current directory, which
    // is the current one now.
    if (SysError err = open_current_dir(handle)) {
      tell(report, Msg::open_current, {}, err);
      return Status::failed;
    }
    return Status::ok;
  }
  FileId id;
  if (SysError err = open_directory(dir, handle, id)) {
    tell(report, Msg::enter_dir, {.name = as_given(drive + dir)}, err);
    return Status::failed;
  }
  return Status::ok;
}

// A directory named without a pattern finds no file: says how to reach its
// files. In a tree a name is a file name to look for everywhere, and says
// nothing of directories. Whether it told.
bool explain_directory(const std::string& spec, const std::string& pattern, const Report& report) {
  if (spec.empty() || pattern.find_first_of("*?") != std::string::npos || !is_directory(spec)) return false;
  std::string files = with_drive(spec);
  if (files.back() != '/' && files.back() != '\\' && files.back() != ':') files += PATH_SEPARATOR;
  files += '*';
  tell(report, Msg::directory_without_pattern, {.name = as_given(with_drive(spec)), .other = as_given(files)});
  return true;
}

// A run that found no file says so, even with -q, naming the directory as
// a tree's report does; the status stays what it is.
void tell_no_file_matches(const std::string& pattern, const std::string& shown, const FileHandle& dir,
                          const Report& report) {
  std::string name;
  if (name_directory(dir, name)) name = shown.empty() ? std::string(".") : shown;
  tell(report, Msg::no_file_matches, {.name = as_given(name), .other = as_given(pattern)});
}

// The summary, and whether the report reached standard output: lines
// that never arrived (the report's, the list's, a diff's) are a failure
// too, not a quiet success.
int finish_report(const RunConfig& config, const RunState& state, const Io& io, Status result) {
  if (state.report.json != nullptr) {
    // A line that never arrived has failed the run already.
    const bool lost = state.report.gathered != nullptr && state.report.gathered->error();
    state.report.json->totals(state.report, state.counters.files_processed, state.counters.total_changes,
                              state.counters.files_failed, result == Status::ok && !lost ? 0 : 1);
  }
  if (state.report.gathered != nullptr) state.report.gathered->write_out();
  if (!config.quiet) {
    std::fprintf(io.out, "\nProcessed %" PRIu64 " file(s) for a total of %" PRIu64 " changes",
                 state.counters.files_processed, state.counters.total_changes);
    // What --keep-going went on past, where there was any.
    if (const std::uint64_t failed = state.counters.files_failed; config.keep_going && failed > 0) {
      std::fprintf(io.out, "; %" PRIu64 " %s failed", failed, failed == 1 ? "file" : "files");
    }
    std::fputs(".\n", io.out);
  }
  SysError err = state.report.gathered != nullptr ? state.report.gathered->error() : SysError();
  if (!err) err = flush_stream(io.out);
  if (err) {
    tell(state.report, Msg::write_stdout, {}, err);
    result = Status::failed;
  } else if (io.out_closed && (!config.quiet || (state.report.gathered != nullptr && state.report.gathered->used()))) {
    tell(state.report, Msg::write_stdout, {}, SysError::not_open());
    result = Status::failed;
  }
  return result == Status::ok ? 0 : 1;
}

// A long run tells how far it has come, where somebody watches and
// nothing else is asked of standard error's terminal: not with -q, the
// list, or the differences, whose output is the point. Ended before the
// summary and any message after the run.
class ShownProgress {
 public:
  ShownProgress(const RunConfig& config, Report& report, const Io& io) : report_(report) {
    if (!report.err_terminal || config.quiet) return;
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

// A run over files that ends before its first file, a failure told: with
// --json, its totals still go out, as the last object.
int ended_early(const RunConfig& config, const RunState& state, const Io& io) {
  return state.report.json != nullptr ? finish_report(config, state, io, Status::failed) : 1;
}

// The files the list names, in its order; standard input for "-".
int run_list(const RunConfig& config, RunState& state, const Io& io) {
  const bool from_input = config.files0_from == "-";
  const std::string shown = from_input ? std::string("standard input") : config.files0_from;
  FileHandle file;
  if (!from_input) {
    if (SysError err = open_to_read(config.files0_from, file)) {
      tell(state.report, Msg::list_open, {.name = as_given(shown)}, err);
      return ended_early(config, state, io);
    }
  }
  NameList list(from_input ? io.in : file.get(), longest_path());
  ShownProgress progress(config, state.report, io);
  const Status result = run_listed(config, state, list, shown, usable_processors());
  progress.end();
  return finish_report(config, state, io, result);
}

}  // namespace

int kelvrep_main(int argc, const char* const* argv, const Io& io) {
  RunConfig config;
  std::vector<std::string> hints_if_none;
  if (std::optional<int> status = examine_command_line(config, hints_if_none, argc, argv, io)) return *status;

  RunState state;
  state.report = {.out = io.out,
                  .err = io.err,
                  .quiet = config.quiet,
                  .out_terminal = is_terminal(io.out),
                  .err_terminal = is_terminal(io.err)};
  // Names ended by NUL, and a diff, are for another program to read
  // (xargs, patch, git apply), byte for byte.
  if (config.list == RunConfig::List::nul || config.diff || config.json) set_line_ends(io.out, LineEnds::bytes);
  take_file_size_limit_as_error();
  if (config.mode == RunConfig::Mode::pipe) {
    const Status result = run_pipe(config, state, io.in, io.out_handle, usable_processors());
    return finish_report(config, state, io, result);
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
  // Into a file or a pipe, the report's lines go out whole, interrupted
  // or not.
  ReportBuffer gathered(io.out, !state.report.out_terminal);
  state.report.gathered = &gathered;
  std::optional<JsonReport> json;
  if (config.json) state.report.json = &json.emplace();
  if (config.mode == RunConfig::Mode::list) return run_list(config, state, io);
  FileHandle start;
  if (SysError err = open_current_dir(start)) {
    tell(state.report, Msg::open_current, {}, err);
    return ended_early(config, state, io);
  }
  std::string pattern;
  std::string shown;
  FileHandle dir;
  if (open_spec_directory(config.spec, start, pattern, shown, dir, state.report) != Status::ok) {
    return ended_early(config, state, io);
  }
  const bool tree = config.mode == RunConfig::Mode::tree;
  // In a tree, a file in a message is named by its path from where the
  // run started: a name alone would not say which directory.
  state.report.where = shown;
  state.report.by_path = tree;
  ShownProgress progress(config, state.report, io);
  Status result = run_files(config, state, dir, pattern, usable_processors());
  progress.end();
  if (result == Status::ok && state.counters.files_processed == 0 && state.counters.files_failed == 0) {
    // A directory given for files is told as that.
    if (tree || !explain_directory(config.spec, pattern, state.report)) {
      tell_no_file_matches(pattern, shown, dir, state.report);
    }
    for (const std::string& hint : hints_if_none) {
      const ReportStream err = state.report.error_out();
      show_fault(err, hint);
    }
  }
  return finish_report(config, state, io, result);
}

}  // namespace kelvrep
