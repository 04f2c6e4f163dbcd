#include "cmdline/configure.h"

#include <utility>

#include "cmdline/hex_literal.h"
#include "cmdline/pairs_file.h"
#include "cmdline/styles.h"
#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// The refusals no single option makes: options that cannot go together.
std::string conflict(const CommandLine& cl) {
  // Pipe mode changes no file: there is nothing to leave undone or list.
  if (cl.pipe_mode && (cl.dry_run || cl.list || cl.keep_going || cl.backup || !cl.backup_suffix.empty())) {
    return std::string(cl.diff         ? "--diff"
                       : cl.dry_run    ? "--dry-run"
                       : cl.list       ? "--list"
                       : cl.keep_going ? "--keep-going"
                       : cl.backup     ? "--backup"
                                       : "--suffix") +
           " and -p cannot both be given";
  }
  // Nor has it files to choose.
  const std::pair<const std::vector<std::string>*, std::string_view> choosing[] = {
      {&cl.include, "--include"}, {&cl.exclude, "--exclude"}, {&cl.exclude_dir, "--exclude-dir"}};
  for (const auto& [patterns, name] : choosing) {
    if (cl.pipe_mode && !patterns->empty()) return std::string(name) + " and -p cannot both be given";
  }
  // Both would be all that goes to standard output.
  if (cl.diff && cl.list) return "--diff and --list cannot both be given";
  // The JSON tells of files, which pipe mode has none of, and is all that
  // goes to standard output.
  if (cl.json && (cl.pipe_mode || cl.diff || cl.list)) {
    return std::string("--json and ") + (cl.pipe_mode ? "-p" : cl.diff ? "--diff" : "--list") + " cannot both be given";
  }
  return {};
}

// What to give for a suffix that followed --backup as an argument of its
// own, and was taken as a positional.
std::string backup_word_hint(const std::string& word) {
  const std::string shown = shown_name(word, true);
  return "--backup takes no suffix; for the suffix " + shown + ", give --suffix=" + shown;
}

RunConfig::Mode mode_of(const CommandLine& cl) {
  if (cl.pipe_mode) return RunConfig::Mode::pipe;
  if (!cl.files0_from.empty()) return RunConfig::Mode::list;
  return cl.recurse_mode ? RunConfig::Mode::tree : RunConfig::Mode::files;
}

// The backups asked for, as cp and mv decide them: --suffix alone asks for
// them too; without a control on the command line VERSION_CONTROL gives
// it, and existing where that is unset or empty. The suffix is --suffix's,
// else SIMPLE_BACKUP_SUFFIX where it is a name's end, else "~". Empty when
// the control is not one.
std::string backups_of(const CommandLine& cl, const BackupDefaults& defaults, RunConfig& c) {
  c.backups = RunConfig::Backups::none;
  c.backup_suffix.clear();
  if (!cl.backup && cl.backup_suffix.empty()) return {};
  std::optional<RunConfig::Backups> control = cl.backup_control;
  if (!control) {
    const std::string_view env = defaults.version_control != nullptr ? defaults.version_control : "";
    control = env.empty() ? RunConfig::Backups::existing : backup_control_named(env);
    if (!control) return "VERSION_CONTROL takes none, numbered, existing or simple";
  }
  c.backups = *control;
  if (c.backups == RunConfig::Backups::none) return {};
  const std::string_view env = defaults.simple_suffix != nullptr ? defaults.simple_suffix : "";
  if (!cl.backup_suffix.empty()) {
    c.backup_suffix = cl.backup_suffix;
  } else if (!env.empty() && env.find_first_of("/\\") == std::string_view::npos) {
    c.backup_suffix = env;
  } else {
    c.backup_suffix = "~";
  }
  return {};
}

}  // namespace

Configured configure(int argc, const char* const* argv, bool diff_colour_wanted, const BackupDefaults& defaults) {
  Configured out;
  CommandLine cl;
  const int count = parse_args(cl, argc, argv);
  // Only the words parse_args reads give hints, whatever comes of the rest.
  out.hints = cl.hints;
  bool refused = count < 0;
  if (!refused) {
    switch (assign_roles(cl, count)) {
      case Roles::usage_help: out.verdict = Configured::Verdict::usage_help; return out;
      case Roles::usage_error: refused = true; break;
      case Roles::ok:
        cl.fault = conflict(cl);
        refused = !cl.fault.empty();
        break;
    }
  }
  // A suffix taken as a positional may be why the command line fails, or,
  // as the file specification, why the run finds no file.
  if (!cl.backup_word.empty() && refused) out.hints.push_back(backup_word_hint(cl.backup_word));
  if (!cl.backup_word.empty() && !refused && cl.spec_index > 0 &&
      cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text == cl.backup_word) {
    out.hints_if_none.push_back(backup_word_hint(cl.backup_word));
  }
  if (refused) {
    out.fault = cl.fault;
    return out;
  }
  RunConfig& c = out.config;
  c.mode = mode_of(cl);
  if (cl.spec_index > 0) c.spec = cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text;
  c.files0_from = cl.files0_from;
  c.include = cl.include;
  c.exclude = cl.exclude;
  c.exclude_dir = cl.exclude_dir;
  // The list, the diff or the JSON is all that goes to standard output.
  c.quiet = cl.quiet_mode || cl.list || cl.diff || cl.json;
  c.json = cl.json;
  c.dry_run = cl.dry_run;
  c.keep_going = cl.keep_going;
  out.fault = backups_of(cl, defaults, c);
  if (!out.fault.empty()) return out;
  if (cl.list) c.list = cl.null ? RunConfig::List::nul : RunConfig::List::lines;
  c.diff = cl.diff;
  c.diff_colour =
      cl.diff && (cl.colour == ColourWhen::always || (cl.colour == ColourWhen::automatic && diff_colour_wanted));
  c.matching = {cl.word, cl.ignore_case, cl.keep_case};
  if (!cl.pairs_from.empty()) {
    out.pairs_from = cl.pairs_from;
    out.verdict = Configured::Verdict::run;
    return out;
  }
  if (!decode_strings(cl)) {
    out.verdict = Configured::Verdict::refused_strings;
    out.fault = cl.fault;
    return out;
  }
  std::string find = cl.arg_table[static_cast<std::size_t>(cl.find_index)].text;
  std::string repl = cl.arg_table[static_cast<std::size_t>(cl.repl_index)].text;
  if (cl.swap) {
    // Each string is searched for: the table is its two lines.
    if (repl.empty() || (cl.ignore_case ? ascii_folded(find) == ascii_folded(repl) : find == repl)) {
      out.fault = "--swap needs two different strings, neither empty";
      return out;
    }
    c.pairs = {{find, repl}, {repl, find}};
  } else if (cl.styles) {
    c.pairs = style_pairs(find, repl, out.fault);
    if (c.pairs.empty()) return out;
  } else {
    c.find = std::move(find);
    c.repl = std::move(repl);
  }
  out.verdict = Configured::Verdict::run;
  return out;
}

}  // namespace kelvrep
