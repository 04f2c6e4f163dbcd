#include "cmdline/configure.h"

#include "cmdline/hex_literal.h"

namespace kelvrep {

namespace {

// The refusals no single option makes: options that cannot go together.
std::string conflict(const CommandLine& cl) {
  // Pipe mode changes no file: there is nothing to leave undone or list.
  if (cl.pipe_mode && (cl.dry_run || cl.list || cl.keep_going || !cl.backup_suffix.empty())) {
    return std::string(cl.diff         ? "--diff"
                       : cl.dry_run    ? "--dry-run"
                       : cl.list       ? "--list"
                       : cl.keep_going ? "--keep-going"
                                       : "--backup") +
           " and -p cannot both be given";
  }
  // Both would be all that goes to standard output.
  if (cl.diff && cl.list) return "--diff and --list cannot both be given";
  return {};
}

RunConfig::Mode mode_of(const CommandLine& cl) {
  if (cl.pipe_mode) return RunConfig::Mode::pipe;
  if (!cl.files0_from.empty()) return RunConfig::Mode::list;
  return cl.recurse_mode ? RunConfig::Mode::tree : RunConfig::Mode::files;
}

}  // namespace

Configured configure(int argc, const char* const* argv, bool diff_colour_wanted) {
  Configured out;
  CommandLine cl;
  const int count = parse_args(cl, argc, argv);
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
  if (refused) {
    out.fault = cl.fault;
    return out;
  }
  RunConfig& c = out.config;
  c.mode = mode_of(cl);
  if (cl.spec_index > 0) c.spec = cl.arg_table[static_cast<std::size_t>(cl.spec_index)].text;
  c.files0_from = cl.files0_from;
  // The list, or the diff, is all that goes to standard output.
  c.quiet = cl.quiet_mode || cl.list || cl.diff;
  c.dry_run = cl.dry_run;
  c.keep_going = cl.keep_going;
  c.backup_suffix = cl.backup_suffix;
  if (cl.list) c.list = cl.null ? RunConfig::List::nul : RunConfig::List::lines;
  c.diff = cl.diff;
  c.diff_colour = cl.diff && diff_colour_wanted;
  c.matching = {cl.word, cl.ignore_case, cl.keep_case};
  if (!decode_strings(cl)) {
    out.verdict = Configured::Verdict::refused_strings;
    out.fault = cl.fault;
    return out;
  }
  const ArgEntry& find = cl.arg_table[static_cast<std::size_t>(cl.find_index)];
  const ArgEntry& repl = cl.arg_table[static_cast<std::size_t>(cl.repl_index)];
  c.find.assign(find.text.data(), find.len);
  c.repl.assign(repl.text.data(), repl.len);
  out.verdict = Configured::Verdict::run;
  return out;
}

}  // namespace kelvrep
