#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_config.h"

namespace kelvrep {

constexpr int MAX_ARGS = 7;
constexpr std::string_view OPTION_LETTERS = "pqs?";
// Arguments must fit a 1024-byte work buffer with their terminating zero.
constexpr std::size_t MAX_ARG_LENGTH = 1023;

// When a diff is in colour (--color=WHEN): on a terminal that is not
// asked for none (auto), whatever standard output is (always), or not at
// all (never).
enum class ColourWhen { automatic, always, never };

// One argument: an option (kind is its letter) or a positional (kind ' ').
// text holds a positional's bytes, any byte, NUL too once a hexadecimal
// literal is decoded.
struct ArgEntry {
  char kind = ' ';
  std::string text;
};

// The command line and the settings the role pass derives from it.
struct CommandLine {
  std::array<ArgEntry, MAX_ARGS> arg_table;
  bool pipe_mode = false;
  bool quiet_mode = false;
  bool recurse_mode = false;
  // Indices into arg_table; 0 means not given, spec_index -1 means pipe
  // mode has no file specification.
  int spec_index = 0;
  int find_index = 0;
  int repl_index = 0;

  // The long options. They take no entry of the table.
  bool dry_run = false;  // --dry-run, and --diff
  bool diff = false;
  bool list = false;
  bool null = false;  // --null: the --list lines end with NUL
  bool json = false;  // --json: the report as JSON Lines
  // --files0-from=FILE: the files to change, NUL-separated, "-" for
  // standard input; empty when not given. The command line then holds the
  // two strings only, and spec_index is -1.
  std::string files0_from;
  // --backup[=CONTROL]: the old content is kept beside the file, as
  // control says (unset: --backup without a value, or --suffix alone,
  // which asks for backups too); --suffix=SUFFIX: the simple backup's
  // suffix, empty when not given.
  bool backup = false;
  std::optional<RunConfig::Backups> backup_control;
  std::string backup_suffix;
  // --include=GLOB, --exclude=GLOB and --exclude-dir=GLOB, each as often
  // as given, in order.
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  std::vector<std::string> exclude_dir;
  // The argument after a --backup without a value, where it looks like a
  // suffix meant for --suffix (".bak"); empty otherwise.
  std::string backup_word;
  bool keep_going = false;
  // --color[=WHEN]: when a diff is coloured; auto unless given, and for
  // --color without a value, as grep takes it.
  ColourWhen colour = ColourWhen::automatic;
  bool word = false;
  bool ignore_case = false;
  bool keep_case = false;
  // --pairs=FILE: the table of strings, one pair a line, "-" for standard
  // input; empty when not given. The command line then holds no strings.
  std::string pairs_from;
  // --swap: each string replaces the other; --styles: the two strings as
  // words, in each way of writing them.
  bool swap = false;
  bool styles = false;

  // What was wrong with the command line, as one line for the user,
  // when parse_args, assign_roles or decode_hex_arg refuses it.
  std::string fault;
  // Lines for the user that refuse nothing: an option word read by its
  // second character only, a likely meaning of an unknown option.
  std::vector<std::string> hints;
};

// What a long option takes after its name: nothing, a value after "=" or
// as the next argument, or a value after "=" only.
enum class OptionValue { none, required, optional };

// The part of --help a long option is shown in.
enum class OptionGroup { matching, files, action, output, information };

// A long option as the command line takes it and --help shows it.
struct LongOption {
  std::string_view name;  // without its "--"
  OptionValue value;
  OptionGroup group;
  std::string_view value_name;   // FILE in --files0-from=FILE; empty for none
  std::string_view description;  // one line of --help
  // The words a value may be, separated by blanks, as a shell completes
  // them; empty where a value is a file name.
  std::string_view value_words = {};
};

// Every long option, in the order --help shows them.
std::span<const LongOption> long_options();

// Other names of long options, as other tools spell them: the name, and
// the option's own name.
struct LongOptionAlias {
  std::string_view name;
  std::string_view option;
};
std::span<const LongOptionAlias> long_option_aliases();

// The long options that name (without its "--" and any "=value") means: the
// one it names whole, else every one it begins, sorted by name. An alias
// stands for its option.
std::vector<const LongOption*> long_options_meant(std::string_view name);

// parse_args results besides argc.
constexpr int PARSE_TOO_MANY = -1;
constexpr int PARSE_TOO_LONG = -2;
constexpr int PARSE_BAD_OPTION = -3;
constexpr int PARSE_BAD_VALUE = -4;  // a long option with a value it cannot take

// Fills arg_table from argv, and the long-option fields from the arguments
// that begin with "--". Every argument after the first "--" is a
// positional, whatever it looks like; the "--" itself and the long options
// take no entry. Returns the number of entries filled, or one of the
// negative codes with fault set.
int parse_args(CommandLine& cl, int argc, const char* const* argv);

// The backup control that word names, as cp and mv take it: none or off,
// numbered or t, existing or nil, simple or never, or a beginning of one
// of these that names only one control. None for any other word.
std::optional<RunConfig::Backups> backup_control_named(std::string_view word);

// When --color colours, as grep and ls take the word: auto (or tty,
// if-tty), always (or yes, force), never (or no, none), or a beginning of
// one of these that names only one. None for any other word.
std::optional<ColourWhen> colour_when_named(std::string_view word);

enum class [[nodiscard]] Roles{
    ok,
    usage_error,  // usage text, exit status 1
    usage_help,   // -?: usage text, exit status 0
};

// Sets the mode flags and the three positional slots from the first count
// entries of the parsed table, and checks the long options against them;
// on usage_error fault says why.
Roles assign_roles(CommandLine& cl, int count);

}  // namespace kelvrep
