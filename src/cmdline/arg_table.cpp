#include "cmdline/arg_table.h"

#include <algorithm>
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

constexpr std::string_view COLOUR_WORDS = "--color takes auto, always or never";

int refused(CommandLine& cl, int code, std::string why) {
  cl.fault = std::move(why);
  return code;
}

constexpr LongOption LONG_OPTIONS[] = {
    {"word", OptionValue::none, OptionGroup::matching, "", "match the search string only as a whole word"},
    {"ignore-case", OptionValue::none, OptionGroup::matching, "", "match ASCII letters in either case"},
    {"keep-case", OptionValue::none, OptionGroup::matching, "", "give each replacement the case of what it replaces"},
    {"pairs", OptionValue::required, OptionGroup::matching, "FILE",
     "the FIND<tab>REPLACEMENT lines of FILE; - is stdin"},
    {"swap", OptionValue::none, OptionGroup::matching, "", "replace FIND by REPLACEMENT and REPLACEMENT by FIND"},
    {"styles", OptionValue::none, OptionGroup::matching, "", "both strings as words, in each style: a_b, A_B, aB, AB"},
    {"files0-from", OptionValue::required, OptionGroup::files, "FILE",
     "change the files FILE names, NUL-separated; - is stdin"},
    {"include", OptionValue::required, OptionGroup::files, "GLOB", "the files whose name matches GLOB too"},
    {"exclude", OptionValue::required, OptionGroup::files, "GLOB", "no file whose name matches GLOB"},
    {"exclude-dir", OptionValue::required, OptionGroup::files, "GLOB", "with -s: no directory whose name matches GLOB"},
    {"dry-run", OptionValue::none, OptionGroup::action, "", "report what would change, and change nothing"},
    {"diff", OptionValue::none, OptionGroup::action, "", "show what would change as a unified diff"},
    {"list", OptionValue::none, OptionGroup::action, "", "print only the paths of the files changed"},
    {"null", OptionValue::none, OptionGroup::action, "", "end each --list path with NUL, not a newline"},
    {"backup", OptionValue::optional, OptionGroup::action, "CONTROL",
     "keep old content: none, numbered, existing or simple", "none numbered existing simple"},
    {"suffix", OptionValue::required, OptionGroup::action, "SUFFIX", "the simple backup's suffix (default ~)"},
    {"keep-going", OptionValue::none, OptionGroup::action, "", "go on after a file or a directory fails"},
    {"json", OptionValue::none, OptionGroup::action, "", "report each file and the totals as JSON Lines"},
    {"color", OptionValue::optional, OptionGroup::output, "WHEN",
     "colour --diff: auto (on a terminal), always or never", "auto always never"},
    {"help", OptionValue::none, OptionGroup::information, "", "show this help, and exit"},
    {"version", OptionValue::none, OptionGroup::information, "", "show the version, and exit"},
};

// The names other tools give some of the options: --colour, as grep takes
// it.
constexpr LongOptionAlias ALIASES[] = {
    {"colour", "color"},
};

// The option of the table by its whole name; null for none.
const LongOption* long_option_named(std::string_view name) {
  for (const LongOption& o : LONG_OPTIONS) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The field a long option without a value sets.
bool CommandLine::*flag_of(std::string_view name) {
  static constexpr std::pair<std::string_view, bool CommandLine::*> flags[] = {
      {"dry-run", &CommandLine::dry_run},
      {"diff", &CommandLine::diff},
      {"list", &CommandLine::list},
      {"null", &CommandLine::null},
      {"keep-going", &CommandLine::keep_going},
      {"json", &CommandLine::json},
      {"word", &CommandLine::word},
      {"ignore-case", &CommandLine::ignore_case},
      {"keep-case", &CommandLine::keep_case},
      {"swap", &CommandLine::swap},
      {"styles", &CommandLine::styles},
  };
  for (const auto& [n, field] : flags) {
    if (n == name) return field;
  }
  return nullptr;
}

// The field a long option that takes a wildcard adds it to.
std::vector<std::string> CommandLine::*patterns_of(std::string_view name) {
  if (name == "include") return &CommandLine::include;
  if (name == "exclude") return &CommandLine::exclude;
  if (name == "exclude-dir") return &CommandLine::exclude_dir;
  return nullptr;
}

std::string ambiguous(std::string_view name, const std::vector<const LongOption*>& meant) {
  std::string why = "--" + echoed(name) + " is ambiguous:";
  for (std::size_t i = 0; i < meant.size(); ++i)
    why += std::string(i == 0 ? " --" : ", --") + std::string(meant[i]->name);
  return why;
}

// --suffix=SUFFIX: 0, or a negative code.
int take_suffix(CommandLine& cl, bool has_value, std::string_view value) {
  if (!has_value) return refused(cl, PARSE_BAD_VALUE, "--suffix needs a suffix: --suffix=SUFFIX");
  if (value.empty()) return refused(cl, PARSE_BAD_VALUE, "the backup suffix is empty");
  // The copy must stay beside its file, under a name of that directory.
  if (value.find_first_of("/\\") != std::string_view::npos) {
    return refused(cl, PARSE_BAD_VALUE, "the backup suffix " + echoed(value) + " holds a path separator");
  }
  cl.backup_suffix = value;
  return 0;
}

// --include, --exclude or --exclude-dir (name) with its GLOB, kept in
// patterns: 0, or a negative code.
int take_pattern(CommandLine& cl, std::string_view name, std::vector<std::string>& patterns, bool has_value,
                 std::string_view value) {
  if (!has_value) {
    return refused(cl, PARSE_BAD_VALUE,
                   "--" + std::string(name) + " needs a pattern: --" + std::string(name) + "=GLOB");
  }
  if (value.empty()) return refused(cl, PARSE_BAD_VALUE, "the --" + std::string(name) + " pattern is empty");
  // A pattern is matched against a name alone, never a path.
  if (value.find_first_of("/\\") != std::string_view::npos) {
    return refused(cl, PARSE_BAD_VALUE,
                   "the --" + std::string(name) + " pattern " + echoed(value) +
                       " holds a path separator; it matches a name alone");
  }
  patterns.emplace_back(value);
  return 0;
}

// Takes one long option, given without its "--", and next, the argument
// after it when that is its value (else null); 0, or a negative code.
int take_long_option(CommandLine& cl, std::string_view arg, const char* next) {
  const std::size_t eq = arg.find('=');
  const std::string_view given = arg.substr(0, eq);
  const bool has_value = eq != std::string_view::npos || next != nullptr;
  const std::string_view value = eq != std::string_view::npos ? arg.substr(eq + 1)
                                 : next != nullptr            ? std::string_view(next)
                                                              : std::string_view();
  const std::vector<const LongOption*> meant = long_options_meant(given);
  if (meant.empty()) return refused(cl, PARSE_BAD_OPTION, "unknown option --" + echoed(given));
  if (meant.size() > 1) return refused(cl, PARSE_BAD_OPTION, ambiguous(given, meant));
  const std::string_view name = meant.front()->name;
  if (bool CommandLine::*field = flag_of(name)) {
    if (has_value) return refused(cl, PARSE_BAD_VALUE, "--" + std::string(name) + " takes no value");
    cl.*field = true;
    // A diff is what a dry run shows in place of its report.
    if (field == &CommandLine::diff) cl.dry_run = true;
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
  if (name == "color") {
    cl.colour = ColourWhen::automatic;
    if (has_value) {
      const std::optional<ColourWhen> when = colour_when_named(value);
      if (!when) return refused(cl, PARSE_BAD_VALUE, std::string(COLOUR_WORDS));
      cl.colour = *when;
    }
    return 0;
  }
  if (name == "suffix") return take_suffix(cl, has_value, value);
  if (std::vector<std::string> CommandLine::*patterns = patterns_of(name)) {
    return take_pattern(cl, name, cl.*patterns, has_value, value);
  }
  if (name == "files0-from") {
    if (value.empty()) {
      return refused(cl, PARSE_BAD_VALUE, "--files0-from needs a file: --files0-from=FILE, or - for standard input");
    }
    cl.files0_from = value;
    return 0;
  }
  if (name == "pairs") {
    if (value.empty()) {
      return refused(cl, PARSE_BAD_VALUE, "--pairs needs a file: --pairs=FILE, or - for standard input");
    }
    cl.pairs_from = value;
    return 0;
  }
  // --help and --version, which the driver takes when they are alone.
  return refused(cl, PARSE_BAD_OPTION, "--" + std::string(name) + " must be the only argument");
}

// What each argument is to the parser.
enum class ArgUse : char { entry, long_option, option_value, end_of_options };

// Marks the first "--", the long options before it and the next arguments
// that are values of theirs, as getopt_long takes them: an option that
// needs a value and has no "=" takes the argument after it, whatever it is.
std::vector<ArgUse> uses_of(int argc, const char* const* argv) {
  std::vector<ArgUse> uses(static_cast<std::size_t>(argc), ArgUse::entry);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      uses[static_cast<std::size_t>(i)] = ArgUse::end_of_options;
      break;
    }
    if (!is_long_option(argv[i])) continue;
    uses[static_cast<std::size_t>(i)] = ArgUse::long_option;
    const std::string_view arg = argv[i] + 2;
    if (arg.find('=') != std::string_view::npos || i + 1 == argc) continue;
    const std::vector<const LongOption*> meant = long_options_meant(arg);
    if (meant.size() == 1 && meant.front()->value == OptionValue::required) {
      uses[static_cast<std::size_t>(++i)] = ArgUse::option_value;
    }
  }
  return uses;
}

// The hints of an option word of more than two characters, which is read
// by its second character only: -qs is -q.
void hint_long_word(CommandLine& cl, std::string_view arg) {
  if (arg.size() <= 2 || arg[0] != '-') return;
  std::string hint = echoed(arg) + " is taken as -" + echoed(arg.substr(1, 1));
  if (arg.substr(1).find_first_not_of(OPTION_LETTERS) == std::string_view::npos) {
    hint += "; give";
    for (char c : arg.substr(1)) hint += std::string(" -") + c;
  }
  cl.hints.push_back(std::move(hint));
}

// What word names in a table of words and what each means: what a whole
// word means, or what the words it begins all mean.
template <typename T, std::size_t N>
std::optional<T> named_in(const std::pair<std::string_view, T> (&words)[N], std::string_view word) {
  std::optional<T> found;
  for (const auto& [w, meaning] : words) {
    if (w == word) return meaning;
    if (word.empty() || !w.starts_with(word)) continue;
    // A beginning of words that mean different things names none.
    if (found && *found != meaning) return std::nullopt;
    found = meaning;
  }
  return found;
}

// Keeps next, the argument after arg, where arg is a --backup without a
// value and next looks like a suffix given to it: a name that begins with
// '.' or '~', without a wildcard or a path separator, and not "." or "..".
// --backup takes a value after "=" only, so next is a positional.
void note_backup_word(CommandLine& cl, std::string_view arg, std::string_view next) {
  if (arg.find('=') != std::string_view::npos) return;
  const std::vector<const LongOption*> meant = long_options_meant(arg);
  if (meant.size() != 1 || meant.front()->name != "backup") return;
  if (next.empty() || (next.front() != '.' && next.front() != '~') || next == "." || next == "..") return;
  if (next.find_first_of("*?/\\") != std::string_view::npos) return;
  cl.backup_word = next;
}

}  // namespace

std::optional<RunConfig::Backups> backup_control_named(std::string_view word) {
  using B = RunConfig::Backups;
  static constexpr std::pair<std::string_view, B> words[] = {
      {"none", B::none},         {"off", B::none},     {"simple", B::simple},     {"never", B::simple},
      {"existing", B::existing}, {"nil", B::existing}, {"numbered", B::numbered}, {"t", B::numbered},
  };
  return named_in(words, word);
}

std::optional<ColourWhen> colour_when_named(std::string_view word) {
  using C = ColourWhen;
  static constexpr std::pair<std::string_view, C> words[] = {
      {"auto", C::automatic}, {"tty", C::automatic}, {"if-tty", C::automatic},
      {"always", C::always},  {"yes", C::always},    {"force", C::always},
      {"never", C::never},    {"no", C::never},      {"none", C::never},
  };
  return named_in(words, word);
}

std::span<const LongOption> long_options() { return LONG_OPTIONS; }

std::span<const LongOptionAlias> long_option_aliases() { return ALIASES; }

std::vector<const LongOption*> long_options_meant(std::string_view name) {
  std::vector<const LongOption*> meant;
  if (name.empty()) return meant;
  for (const LongOption& o : LONG_OPTIONS) {
    if (o.name == name) return {&o};
    if (o.name.starts_with(name)) meant.push_back(&o);
  }
  for (const LongOptionAlias& alias : ALIASES) {
    const LongOption* o = long_option_named(alias.option);
    if (alias.name == name) return {o};
    if (alias.name.starts_with(name) && std::find(meant.begin(), meant.end(), o) == meant.end()) meant.push_back(o);
  }
  std::sort(meant.begin(), meant.end(), [](const LongOption* a, const LongOption* b) { return a->name < b->name; });
  return meant;
}

int parse_args(CommandLine& cl, int argc, const char* const* argv) {
  cl.arg_table.fill(ArgEntry{});
  cl.hints.clear();
  cl.backup_word.clear();
  if (argc <= 0) return 0;
  const std::vector<ArgUse> uses = uses_of(argc, argv);
  const auto use = [&](int i) { return uses[static_cast<std::size_t>(i)]; };
  for (int i = 1; i + 1 < argc; ++i) {
    if (use(i) == ArgUse::long_option && use(i + 1) == ArgUse::entry) note_backup_word(cl, argv[i] + 2, argv[i + 1]);
  }
  // The "--", the long options and their values take no place.
  const int count = static_cast<int>(std::count(uses.begin(), uses.end(), ArgUse::entry));
  if (count > MAX_ARGS) return refused(cl, PARSE_TOO_MANY, std::string(TOO_MANY));
  const auto after_end = std::find(uses.begin(), uses.end(), ArgUse::end_of_options);
  const int end_of_options = after_end == uses.end() ? argc : static_cast<int>(after_end - uses.begin());
  std::size_t slot = 0;
  for (int i = 0; i < argc; ++i) {
    if (use(i) == ArgUse::end_of_options) continue;
    const char* arg = argv[i];
    // The program's own name may be as long as the file system allows.
    const std::size_t length = i > 0 ? std::strlen(arg) : 0;
    if (length > MAX_ARG_LENGTH) {
      return refused(cl, PARSE_TOO_LONG,
                     "argument " + std::to_string(i) + " is " + with_commas(length) + " bytes; at most " +
                         with_commas(MAX_ARG_LENGTH));
    }
    if (use(i) == ArgUse::option_value) continue;
    if (use(i) == ArgUse::long_option) {
      const char* next = i + 1 < argc && use(i + 1) == ArgUse::option_value ? argv[i + 1] : nullptr;
      if (int rc = take_long_option(cl, arg + 2, next)) return rc;
      continue;
    }
    ArgEntry& e = cl.arg_table[slot++];
    if (i > 0 && i < end_of_options && is_option(arg)) {
      // Only the second character counts: -quiet is -q, -qs is -q alone.
      // A lone '-' gives kind 0, which the role pass refuses by its text.
      e.kind = arg[1];
      if (e.kind == '\0') {
        e.text = arg;
      } else if (OPTION_LETTERS.find(e.kind) == std::string_view::npos) {
        if (e.kind == 'h') cl.hints.emplace_back("did you mean --help?");
        return refused(cl, PARSE_BAD_OPTION, unknown_option(std::string_view(arg, 2)));
      } else {
        hint_long_word(cl, arg);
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

// The roles with --pairs, once the modes are known: the file gives the
// strings, so the command line has at most the file specification, and
// none in pipe mode or with --files0-from (spec_index -1).
Roles roles_with_pairs(CommandLine& cl, int positionals) {
  if (cl.swap || cl.styles) {
    return refused_roles(cl, std::string(cl.swap ? "--swap" : "--styles") + " and --pairs cannot both be given");
  }
  if (cl.pairs_from == "-" && (cl.pipe_mode || cl.files0_from == "-")) {
    return refused_roles(cl, std::string(cl.pipe_mode ? "-p" : "--files0-from=-") +
                                 " and --pairs=- cannot both be given: both would read standard input");
  }
  if (cl.spec_index == -1 && positionals > 0) {
    return refused_roles(cl, "--pairs and strings on the command line cannot both be given");
  }
  if (positionals > 1) {
    return refused_roles(cl,
                         "too many arguments: with --pairs, only the file specification (did the shell expand a "
                         "wildcard? put it in quotes)");
  }
  if (cl.spec_index == 0) return refused_roles(cl, "the file specification is missing");
  return Roles::ok;
}

}  // namespace

Roles assign_roles(CommandLine& cl, int count) {
  // How many positionals were given: -p takes the file specification's
  // slot, even from one given before it.
  int positionals = 0;
  for (int j = 1; j < count; ++j) {
    const ArgEntry& e = cl.arg_table[static_cast<std::size_t>(j)];
    switch (e.kind) {
      case ' ':
        ++positionals;
        if (cl.spec_index == 0) {
          cl.spec_index = j;
        } else if (cl.find_index == 0) {
          cl.find_index = j;
        } else if (cl.repl_index == 0) {
          cl.repl_index = j;
        } else if (!cl.pairs_from.empty()) {
          // Counted: roles_with_pairs refuses them.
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
  // --styles decides the case of every spelling itself.
  if (cl.styles && (cl.ignore_case || cl.keep_case)) {
    return refused_roles(
        cl, std::string("--styles and ") + (cl.keep_case ? "--keep-case" : "--ignore-case") + " cannot both be given");
  }
  if (cl.keep_case && !cl.ignore_case) return refused_roles(cl, "--keep-case needs --ignore-case");
  // Only a tree has directories below its top, and only a list names them.
  if (!cl.exclude_dir.empty() && !cl.recurse_mode && cl.files0_from.empty()) {
    return refused_roles(cl, "--exclude-dir needs -s or --files0-from");
  }
  if (cl.swap && cl.styles) return refused_roles(cl, "--swap and --styles cannot both be given");
  if (!cl.pairs_from.empty()) return roles_with_pairs(cl, positionals);
  if (cl.spec_index == 0) {
    return refused_roles(cl, "the file specification, the search string and the replacement string are missing");
  }
  if (cl.find_index == 0) return refused_roles(cl, "the search string and the replacement string are missing");
  if (cl.repl_index == 0) return refused_roles(cl, "the replacement string is missing");
  return Roles::ok;
}

}  // namespace kelvrep
