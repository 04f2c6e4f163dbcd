#include "cmdline/arg_table.h"

#include <cstring>
#include <utility>

#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// '-' always starts an option. '/' does only in a two-character argument
// such as /q: here '/' also starts every absolute path, and '/home/x/*.c'
// must stay a file specification.
bool is_option(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && (arg[1] == '\0' || arg[2] == '\0');
}

bool is_long_option(const char* arg) { return arg[0] == '-' && arg[1] == '-' && arg[2] != '\0'; }

// An argument echoed in a message: the message stays one line whatever
// the argument holds, in a log file too.
std::string echoed(std::string_view arg) { return shown_name(arg, true); }

constexpr std::string_view TOO_MANY =
    "too many arguments (did the shell expand a wildcard? put the file specification in quotes)";

// An option as the parser reads it, its dash and letter, or the lone dash.
std::string unknown_option(std::string_view option) {
  return "unknown option " + echoed(option) + " (put -- before a string that begins with " +
         echoed(option.substr(0, 1)) + ")";
}

constexpr std::string_view BACKUP_WORDS =
    "--backup takes none, numbered, existing or simple; for a suffix, give --suffix=.orig";

int refused(CommandLine& cl, int code, std::string why) {
  cl.fault = std::move(why);
  return code;
}

// Takes one long option, given without its "--"; 0, or a negative code.
int take_long_option(CommandLine& cl, std::string_view arg) {
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  const bool has_value = eq != std::string_view::npos;
  const std::string_view value = has_value ? arg.substr(eq + 1) : std::string_view();
  struct Flag {
    std::string_view name;
    bool CommandLine::*field;
  };
  static constexpr Flag flags[] = {
      {"dry-run", &CommandLine::dry_run},
      {"diff", &CommandLine::diff},
      {"list", &CommandLine::list},
      {"null", &CommandLine::null},
      {"keep-going", &CommandLine::keep_going},
      {"word", &CommandLine::word},
      {"ignore-case", &CommandLine::ignore_case},
      {"keep-case", &CommandLine::keep_case},
  };
  for (const Flag& f : flags) {
    if (name != f.name) continue;
    if (has_value) return refused(cl, PARSE_BAD_VALUE, "--" + std::string(name) + " takes no value");
    cl.*f.field = true;
    // A diff is what a dry run shows in place of its report.
    if (f.field == &CommandLine::diff) cl.dry_run = true;
    return 0;
  }
  if (name == "backup") {
    if (has_value) {
      cl.backup_control = backup_control_named(value);
      if (!cl.backup_control) return refused(cl, PARSE_BAD_VALUE, std::string(BACKUP_WORDS));
    }
    cl.backup = true;
    return 0;
  }
  if (name == "suffix") {
    if (!has_value) return refused(cl, PARSE_BAD_VALUE, "--suffix needs a suffix: --suffix=SUFFIX");
    if (value.empty()) return refused(cl, PARSE_BAD_VALUE, "the backup suffix is empty");
    // The copy must stay beside its file, under a name of that directory.
    if (value.find_first_of("/\\") != std::string_view::npos) {
      return refused(cl, PARSE_BAD_VALUE, "the backup suffix " + echoed(value) + " holds a path separator");
    }
    cl.backup_suffix = value;
    return 0;
  }
  if (name == "files0-from") {
    if (value.empty()) {
      return refused(cl, PARSE_BAD_VALUE, "--files0-from needs a file: --files0-from=FILE, or - for standard input");
    }
    cl.files0_from = value;
    return 0;
  }
  if (name == "help" || name == "version") {
    return refused(cl, PARSE_BAD_OPTION, "--" + std::string(name) + " must be the only argument");
  }
  return refused(cl, PARSE_BAD_OPTION, "unknown option --" + echoed(name));
}

}  // namespace

std::optional<RunConfig::Backups> backup_control_named(std::string_view word) {
  using B = RunConfig::Backups;
  static constexpr std::pair<std::string_view, B> words[] = {
      {"none", B::none},         {"off", B::none},     {"simple", B::simple},     {"never", B::simple},
      {"existing", B::existing}, {"nil", B::existing}, {"numbered", B::numbered}, {"t", B::numbered},
  };
  std::optional<B> found;
  for (const auto& [w, control] : words) {
    if (w == word) return control;
    if (word.empty() || !w.starts_with(word)) continue;
    // A beginning of words that name different controls names none.
    if (found && *found != control) return std::nullopt;
    found = control;
  }
  return found;
}

int parse_args(CommandLine& cl, int argc, const char* const* argv) {
  cl.arg_table.fill(ArgEntry{});
  if (argc <= 0) return 0;
  // The first "--" ends the options and takes no place of its own.
  int end_of_options = 0;
  for (int i = 1; i < argc && end_of_options == 0; ++i) {
    if (std::strcmp(argv[i], "--") == 0) end_of_options = i;
  }
  const auto may_be_option = [&](int i) { return i > 0 && (end_of_options == 0 || i < end_of_options); };
  int count = end_of_options != 0 ? argc - 1 : argc;
  for (int i = 1; i < argc; ++i) {
    if (may_be_option(i) && is_long_option(argv[i])) --count;
  }
  if (count > MAX_ARGS) return refused(cl, PARSE_TOO_MANY, std::string(TOO_MANY));
  std::size_t slot = 0;
  for (int i = 0; i < argc; ++i) {
    if (i == end_of_options && i != 0) continue;
    const char* arg = argv[i];
    // The program's own name may be as long as the file system allows.
    const std::size_t length = i > 0 ? std::strlen(arg) : 0;
    if (length > MAX_ARG_LENGTH) {
      return refused(cl, PARSE_TOO_LONG,
                     "argument " + std::to_string(i) + " is " + with_commas(length) + " bytes; at most " +
                         with_commas(MAX_ARG_LENGTH));
    }
    if (may_be_option(i) && is_long_option(arg)) {
      if (int rc = take_long_option(cl, arg + 2)) return rc;
      continue;
    }
    ArgEntry& e = cl.arg_table[slot++];
    if (may_be_option(i) && is_option(arg)) {
      // Only the second character counts: -quiet is -q, -qs is -q alone.
      // A lone '-' gives kind 0, which the role pass refuses by its text.
      e.kind = arg[1];
      if (e.kind == '\0') {
        e.text = arg;
      } else if (OPTION_LETTERS.find(e.kind) == std::string_view::npos) {
        return refused(cl, PARSE_BAD_OPTION, unknown_option(std::string_view(arg, 2)));
      }
    } else {
      e.kind = ' ';
      e.text = arg;
    }
  }
  return count;
}

namespace {

Roles refused_roles(CommandLine& cl, std::string why) {
  cl.fault = std::move(why);
  return Roles::usage_error;
}

}  // namespace

Roles assign_roles(CommandLine& cl, int count) {
  for (int j = 1; j < count; ++j) {
    const ArgEntry& e = cl.arg_table[static_cast<std::size_t>(j)];
    switch (e.kind) {
      case ' ':
        if (cl.spec_index == 0) {
          cl.spec_index = j;
        } else if (cl.find_index == 0) {
          cl.find_index = j;
        } else if (cl.repl_index == 0) {
          cl.repl_index = j;
        } else if (cl.pipe_mode) {
          return refused_roles(cl, "too many arguments: -p takes the search string and the replacement string only");
        } else {
          return refused_roles(cl, std::string(TOO_MANY));
        }
        break;
      case '?': return Roles::usage_help;
      case 'p':
        cl.pipe_mode = true;
        cl.quiet_mode = true;
        cl.spec_index = -1;
        break;
      case 'q': cl.quiet_mode = true; break;
      case 's': cl.recurse_mode = true; break;
      default: return refused_roles(cl, unknown_option(e.text));
    }
  }
  if (!cl.files0_from.empty()) {
    if (cl.recurse_mode) return refused_roles(cl, "--files0-from and -s cannot both be given");
    if (cl.pipe_mode) return refused_roles(cl, "--files0-from and -p cannot both be given");
    if (cl.repl_index != 0) return refused_roles(cl, "--files0-from and a file specification cannot both be given");
    // The files come from the list: the positionals are the two strings.
    cl.repl_index = cl.find_index;
    cl.find_index = cl.spec_index;
    cl.spec_index = -1;
  }
  if (cl.null && !cl.list) return refused_roles(cl, "--null needs --list");
  if (cl.keep_case && !cl.ignore_case) return refused_roles(cl, "--keep-case needs --ignore-case");
  if (cl.spec_index == 0) {
    return refused_roles(cl, "the file specification, the search string and the replacement string are missing");
  }
  if (cl.find_index == 0) return refused_roles(cl, "the search string and the replacement string are missing");
  if (cl.repl_index == 0) return refused_roles(cl, "the replacement string is missing");
  return Roles::ok;
}

}  // namespace kelvrep
