/*
 * Checks how a command line becomes settings, from raw argv to the configuration a run is given.
 * Two steps are tested in the order they need: parse_args fills a CommandLine and returns how many
 * entries its table holds, or a negative code; assign_roles then takes that count and settles
 * which entries are the file specification and the two strings. Either step may refuse, and the
 * reason is expected in the fault field of the same CommandLine. The Configure tests go through
 * configure instead, which takes argv and hands back a verdict, a fault and the finished
 * configuration. Most tests are tables of cases run in a loop.
 */
#include "cmdline/arg_table.h"

#include "cmdline/configure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvrep {
namespace {

// One command line and what both steps should make of it. A case that parse_args refuses needs
// only its first two members, since nothing after them is compared.
struct RoleCase {
  std::vector<const char*> args;  // without the program name
  // The count includes the program name but leaves out "--", long options and a value given as the
  // next argument. So {"-q", "--suffix", ".o", "f", "a", "b"}, seven words with the program name,
  // gives 5.
  int parse;                      // parse_args result (argc when it succeeds)
  Roles roles = Roles::usage_error;
  // Pipe cases expect quiet to be true as well: {"-p", "a", "b"} has no -q, yet both flags are
  // set.
  bool pipe = false, quiet = false, recurse = false;
  // Indexes into the argument table, where entry 0 is the program name, so {"-q", "-s", "*.txt",
  // "a", "b"} gives 3, 4 and 5. The specification is -1 when -p or --files0-from stands in for it;
  // the two strings stay 0 when --pairs supplies them.
  int spec = 0, find = 0, repl = 0;
};

// The rows fix the table's limit at seven entries with the program name: six -q give 7, and a
// seventh is PARSE_TOO_MANY. A change to what takes an entry moves that limit for users too, as
// the rows with three -q and several long options show.
class RolesTest : public testing::TestWithParam<RoleCase> {};

// Runs both steps on one row. parse_args goes through the words before a role is given, so {"-?",
// "-x"} is a bad option rather than a call for help. What gets past it may still be refused by
// assign_roles: a lone "/" parses to an entry and is then a usage error, and -? counts as help
// when it comes first but not after four positionals.
TEST_P(RolesTest, SetsFlagsAndSlots) {
  const RoleCase& c = GetParam();
  // The program name starts with "/", as an option may, so the rows also show that entry 0 is not
  // read as one.
  std::vector<const char*> argv = {"/usr/local/bin/kelvrep"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  CommandLine cl;
  const int argc = static_cast<int>(argv.size());
  const int parsed = parse_args(cl, argc, argv.data());
  // Stops here on a mismatch, because assign_roles would otherwise work with a count the row did
  // not mean.
  ASSERT_EQ(parsed, c.parse);
  // A negative result is a refusal code and not a count, so it must not reach assign_roles.
  if (parsed < 0) return;
  ASSERT_EQ(assign_roles(cl, parsed), c.roles);
  // On a refusal the flags and indexes are not compared, so a row that expects one says nothing
  // about them by leaving them at their defaults.
  if (c.roles != Roles::ok) return;
  EXPECT_EQ(cl.pipe_mode, c.pipe);
  EXPECT_EQ(cl.quiet_mode, c.quiet);
  EXPECT_EQ(cl.recurse_mode, c.recurse);
  EXPECT_EQ(cl.spec_index, c.spec);
  EXPECT_EQ(cl.find_index, c.find);
  EXPECT_EQ(cl.repl_index, c.repl);
}

// The two sides of the length limit: 1,024 bytes are refused and 1,023 accepted. The rows keep
// only c_str() pointers, so these strings must outlive them, which namespace scope gives; a
// temporary in the row would leave a dangling pointer.
const std::string LONG_ARG(1024, 'a');
const std::string LONGEST_ARG(1023, 'a');

// One case a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, RolesTest,
    testing::Values(
        RoleCase{{"*.txt", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"-q", "-s", "*.txt", "a", "b"}, 6, Roles::ok, false, true, true, 3, 4, 5},
        RoleCase{{"/q", "/s", "*.c", "a", "b"}, 6, Roles::ok, false, true, true, 3, 4, 5},
        // Only the second character counts.
        RoleCase{{"-quiet", "-qs", "f", "a", "b"}, 6, Roles::ok, false, true, false, 3, 4, 5},
        RoleCase{{"-p", "a", "b"}, 4, Roles::ok, true, true, false, -1, 2, 3},
        RoleCase{{"-p", "-s", "a", "b"}, 5, Roles::ok, true, true, true, -1, 3, 4},
        // -p takes the file specification's slot whenever it comes.
        RoleCase{{"f", "a", "b", "-p"}, 5, Roles::ok, true, true, false, -1, 2, 3},
        RoleCase{{"a", "-p", "b"}, 4, Roles::usage_error},
        // An absolute path is a file specification, not an option.
        RoleCase{{"/home/ann/*.txt", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"/srv", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{}, 1, Roles::usage_error},
        RoleCase{{"f", "a"}, 3, Roles::usage_error},
        RoleCase{{"f", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{"-?", "f", "a", "b", "c"}, 6, Roles::usage_help},
        RoleCase{{"f", "a", "b", "c", "-?"}, 6, Roles::usage_error},
        RoleCase{{"-", "-?"}, 3, Roles::usage_error},
        RoleCase{{"/", "f", "a", "b"}, 5, Roles::usage_error},
        RoleCase{{"-?", "-x"}, PARSE_BAD_OPTION},
        RoleCase{{"-P", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"/x", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"-q", "-q", "-q", "-q", "-q", "-q"}, 7, Roles::usage_error},
        RoleCase{{"-q", "-q", "-q", "-q", "-q", "-q", "-q"}, PARSE_TOO_MANY},
        RoleCase{{"f", LONG_ARG.c_str(), "b"}, PARSE_TOO_LONG},
        RoleCase{{"f", LONGEST_ARG.c_str(), "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        // "--" ends the options and takes no entry of its own.
        RoleCase{{"-q", "--", "-f*", "-old", "/q"}, 5, Roles::ok, false, true, false, 2, 3, 4},
        RoleCase{{"--", "f", "--", "-?"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"-p", "-q", "-s", "--", "-a", "-b"}, 6, Roles::ok, true, true, true, -1, 4, 5},
        RoleCase{{"-p", "-q", "-s", "--", "f", "-a", "-b"}, 7, Roles::usage_error},
        RoleCase{{"-q", "-q", "-s", "-s", "--", "f", "a", "b"}, PARSE_TOO_MANY},
        RoleCase{{"--", "-x", "a", "b", "c"}, 5, Roles::usage_error},
        RoleCase{{"--"}, 1, Roles::usage_error},
        // Only the first: a later one is a string.
        RoleCase{{"--", "--", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"-q", "--", "f", "-a", "--"}, 5, Roles::ok, false, true, false, 2, 3, 4},
        // Long options take no entry, wherever they stand before "--".
        RoleCase{{"-s", "-q", "--dry-run", "--backup", "*.c", "old", "new"}, 6, Roles::ok, false, true, true, 3, 4, 5},
        RoleCase{{"-q", "-q", "-q", "f", "--list", "a", "b", "--null", "--keep-going"}, 7, Roles::ok, false, true, false, 4, 5, 6},
        RoleCase{{"--list", "-q", "-q", "-q", "-q", "f", "a", "b"}, PARSE_TOO_MANY},
        RoleCase{{"-q", "--diff", "--", "--dry-run", "a", "b"}, 5, Roles::ok, false, true, false, 2, 3, 4},
        RoleCase{{"--files0-from=-", "a", "b"}, 3, Roles::ok, false, false, false, -1, 1, 2},
        RoleCase{{"-q", "a", "--files0-from=list", "b"}, 4, Roles::ok, false, true, false, -1, 2, 3},
        RoleCase{{"--files0-from=list", "f", "a", "b"}, 4, Roles::usage_error},
        RoleCase{{"--files0-from=list", "-s", "a", "b"}, 4, Roles::usage_error},
        RoleCase{{"--files0-from=list", "-p", "a", "b"}, 4, Roles::usage_error},
        RoleCase{{"--null", "f", "a", "b"}, 4, Roles::usage_error},
        RoleCase{{"--keep-case", "f", "a", "b"}, 4, Roles::usage_error},
        // The value after a long option takes no place either.
        RoleCase{{"-q", "--suffix", ".o", "f", "a", "b"}, 5, Roles::ok, false, true, false, 2, 3, 4},
        RoleCase{{"-q", "-q", "-q", "--suffix", ".o", "f", "a", "b"}, 7, Roles::ok, false, true, false, 4, 5, 6},
        RoleCase{{"--suffix", "-s", "f", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"--frob", "f", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"--d", "f", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"--help", "f", "a", "b"}, PARSE_BAD_OPTION},
        RoleCase{{"--dry-run=yes", "f", "a", "b"}, PARSE_BAD_VALUE},
        RoleCase{{"--backup=", "f", "a", "b"}, PARSE_BAD_VALUE},
        // --pairs gives the strings: a file specification at most.
        RoleCase{{"--pairs=t", "-s", "*.c"}, 3, Roles::ok, false, false, true, 2, 0, 0},
        RoleCase{{"-q", "--pairs", "t", "f"}, 3, Roles::ok, false, true, false, 2, 0, 0},
        RoleCase{{"-p", "--pairs=t"}, 2, Roles::ok, true, true, false, -1, 0, 0},
        RoleCase{{"--files0-from=-", "--pairs=t"}, 1, Roles::ok, false, false, false, -1, 0, 0},
        RoleCase{{"--pairs=-", "--files0-from=l"}, 1, Roles::ok, false, false, false, -1, 0, 0},
        RoleCase{{"--pairs=-", "f"}, 2, Roles::ok, false, false, false, 1, 0, 0},
        RoleCase{{"--pairs=t"}, 1, Roles::usage_error},
        RoleCase{{"--pairs=t", "f", "a"}, 3, Roles::usage_error},
        RoleCase{{"--pairs=t", "-p", "a"}, 3, Roles::usage_error},
        // -p takes the slot of a file specification before it, which is
        // still one argument too many.
        RoleCase{{"--pairs=t", "f", "-p"}, 3, Roles::usage_error},
        RoleCase{{"--pairs=t", "-q", "-q", "-q", "-q", "f", "a"}, 7, Roles::usage_error},
        RoleCase{{"--files0-from=l", "--pairs=t", "a"}, 2, Roles::usage_error},
        RoleCase{{"--swap", "f", "a", "b"}, 4, Roles::ok, false, false, false, 1, 2, 3},
        RoleCase{{"--styles", "-p", "a", "b"}, 4, Roles::ok, true, true, false, -1, 2, 3}),
    [](const testing::TestParamInfo<RoleCase>& param) { return "case" + std::to_string(param.index); });
// clang-format on

// The long-option fields, set or not.
struct LongFields {
  // The order of the fields matters twice: designated initialisers must follow it, and long_fields
  // fills the struct by position. Two bools exchanged in one place only would still compile and
  // compare the wrong options. Note that --diff is expected to set dry_run along with diff.
  bool dry_run = false, diff = false, list = false, null = false;
  // Empty means not given. A lone "-" is kept as it is, and when --suffix is repeated the last
  // value stays.
  std::string files0_from = {}, backup_suffix = {};
  bool keep_going = false, word = false, ignore_case = false, keep_case = false;
  // Set by --backup only. --suffix by itself leaves it false here, although configure later takes
  // the suffix as a request for backups.
  bool backup = false;
  // Holds a value only when --backup came with a word, so plain --backup differs from
  // --backup=none. configure relies on that difference: without a word it turns to
  // VERSION_CONTROL, with one it does not.
  std::optional<RunConfig::Backups> backup_control = {};
  // The default equals an explicit auto, so {"--color=never", "--color"} is expected to match a
  // command line without the option.
  ColourWhen colour = ColourWhen::automatic;
  std::string pairs_from = {};
  bool swap = false, styles = false;
  // Compares the whole struct, so a case also fails when an option changes a field that the case
  // does not mention.
  bool operator==(const LongFields&) const = default;
};

// Gathers the long-option fields of a CommandLine into one value to compare. The list is
// positional and must keep the order of LongFields; a new field has to be added at the same place
// in both.
LongFields long_fields(const CommandLine& cl) {
  return {cl.dry_run,    cl.diff,       cl.list,        cl.null,      cl.files0_from, cl.backup_suffix,
          cl.keep_going, cl.word,       cl.ignore_case, cl.keep_case, cl.backup,      cl.backup_control,
          cl.colour,     cl.pairs_from, cl.swap,        cl.styles};
}

// Each case names only the fields that differ from the defaults. The words must also make a
// command line that assign_roles accepts, which is why --null comes with --list and --keep-case
// with --ignore-case. A separate value is taken before it is looked at: in {"--suffix", "--", "f",
// "a", "b"} the "--" becomes the suffix, and three positionals remain for the roles.
TEST(ParseArgs, LongOptionsSetTheirFields) {
  struct Case {
    std::vector<const char*> args;
    LongFields want;
  } cases[] = {
      {{"f", "a", "b"}, {}},
      {{"--dry-run", "f", "a", "b"}, {.dry_run = true}},
      {{"f", "--diff", "a", "b"}, {.dry_run = true, .diff = true}},
      {{"--null", "f", "a", "b", "--list"}, {.list = true, .null = true}},
      {{"--files0-from=-", "a", "b"}, {.files0_from = "-"}},
      {{"--files0-from=my list", "a", "b"}, {.files0_from = "my list"}},
      {{"--backup", "f", "a", "b"}, {.backup = true}},
      {{"--suffix=.orig", "f", "a", "b"}, {.backup_suffix = ".orig"}},
      {{"--suffix=.a", "--suffix=.b", "f", "a", "b"}, {.backup_suffix = ".b"}},
      {{"--backup=t", "--suffix=.b", "f", "a", "b"},
       {.backup_suffix = ".b", .backup = true, .backup_control = RunConfig::Backups::numbered}},
      {{"--backup=none", "--backup=nil", "f", "a", "b"},
       {.backup = true, .backup_control = RunConfig::Backups::existing}},
      {{"--keep-going", "f", "a", "b"}, {.keep_going = true}},
      {{"--word", "f", "a", "b"}, {.word = true}},
      {{"--keep-case", "--ignore-case", "f", "a", "b"}, {.ignore_case = true, .keep_case = true}},
      // A beginning that names one option is that option.
      {{"--dry", "--li", "--nu", "f", "a", "b"}, {.dry_run = true, .list = true, .null = true}},
      {{"--ig", "--keep-c", "--w", "f", "a", "b"}, {.word = true, .ignore_case = true, .keep_case = true}},
      {{"--keep-g", "--di", "f", "a", "b"}, {.dry_run = true, .diff = true, .keep_going = true}},
      {{"--b=nu", "--su=.o", "f", "a", "b"},
       {.backup_suffix = ".o", .backup = true, .backup_control = RunConfig::Backups::numbered}},
      // A value that is needed may come as the next argument, whatever it
      // is; one that may be left out only after "=".
      {{"--files0-from", "my list", "a", "b"}, {.files0_from = "my list"}},
      {{"--files0", "-", "a", "b"}, {.files0_from = "-"}},
      {{"--suffix", ".orig", "f", "a", "b"}, {.backup_suffix = ".orig"}},
      {{"--suffix", "--", "f", "a", "b"}, {.backup_suffix = "--"}},
      {{"--suffix", "-q", "f", "a", "b"}, {.backup_suffix = "-q"}},
      {{"--backup", "--suffix", ".b", "f", "a", "b"}, {.backup_suffix = ".b", .backup = true}},
      // --color as grep takes it: without a value it is auto; the last one
      // given counts; --colour is --color.
      {{"--color=always", "f", "a", "b"}, {.colour = ColourWhen::always}},
      {{"--color=never", "--color", "f", "a", "b"}, {}},
      {{"--color=never", "f", "a", "b"}, {.colour = ColourWhen::never}},
      {{"--colour=al", "f", "a", "b"}, {.colour = ColourWhen::always}},
      {{"--colou=never", "--colo=auto", "--col=n", "f", "a", "b"}, {.colour = ColourWhen::never}},
      {{"-p", "--color=always", "a", "b"}, {.colour = ColourWhen::always}},
      {{"--pairs=my pairs.tsv", "f"}, {.pairs_from = "my pairs.tsv"}},
      {{"--pairs", "-", "f"}, {.pairs_from = "-"}},
      {{"--pa", "--", "f"}, {.pairs_from = "--"}},
      {{"--swap", "f", "a", "b"}, {.swap = true}},
      {{"--sw", "--word", "f", "a", "b"}, {.word = true, .swap = true}},
      {{"--st", "f", "a", "b"}, {.styles = true}},
      // After "--" it is a string like any other.
      {{"--", "--dry-run", "--list", "b"}, {}},
      {{"--word", "--", "f", "--diff", "--"}, {.word = true}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kelvrep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // A fresh object for each case, so that no field or fault carries over from the one before.
    CommandLine cl;
    const int parsed = parse_args(cl, static_cast<int>(argv.size()), argv.data());
    // The messages read args[0], so a case in this table needs at least one argument; an empty
    // list would be indexed out of bounds. A failed ASSERT also ends the test, and the cases after
    // it do not run.
    ASSERT_GT(parsed, 0) << c.args[0] << " " << cl.fault;
    ASSERT_EQ(assign_roles(cl, parsed), Roles::ok) << c.args[0] << " " << cl.fault;
    // A failure prints only the first argument of the case and not which field differs.
    EXPECT_TRUE(long_fields(cl) == c.want) << c.args[0];
    EXPECT_EQ(cl.fault, "") << c.args[0];
  }
}

// Every refusal of a command line says in one line what was wrong.
TEST(ParseArgs, EveryRefusalNamesItsFault) {
  // One byte over the limit, the shortest argument that is refused.
  const std::string too_long(1024, 'a');
  // Shows that the message gives the real length, with its digits in groups of three, however far
  // past the limit it goes.
  const std::string far_too_long(1000000, 'a');
  // Both steps must give this same text. {"f", "a", "b", "c"} fits the table with five entries and
  // is refused by assign_roles, while four -q and three positionals make eight entries and fail in
  // parse_args.
  const std::string too_many =
      "too many arguments (did the shell expand a wildcard? put the file specification in quotes)";
  // Shared by an unknown word, an empty one and one that fits several controls: "n" begins both
  // none and numbered, which mean different things, so it is refused where "nu" is taken.
  const std::string backup_words =
      "--backup takes none, numbered, existing or simple; for a suffix, give --suffix=.orig";
  struct Case {
    std::vector<const char*> args;
    // The exact text, compared in full. Characters from the command line come out escaped, so a
    // fault stays on one line and cannot steer a terminal: a newline is shown as \n, the escape
    // character as \033, and a backslash is doubled. An abbreviated option is reported by its full
    // name, as --dry=yes is by --dry-run.
    std::string fault;
  } cases[] = {
      {{}, "the file specification, the search string and the replacement string are missing"},
      {{"-q", "f"}, "the search string and the replacement string are missing"},
      {{"f", "a"}, "the replacement string is missing"},
      {{"-p", "a"}, "the replacement string is missing"},
      {{"--files0-from=-", "a"}, "the replacement string is missing"},
      {{"--files0-from=-"}, "the search string and the replacement string are missing"},
      {{"f", "a", "b", "c"}, too_many},
      {{"-q", "-q", "-q", "-q", "f", "a", "b"}, too_many},
      {{"-p", "a", "b", "c"}, "too many arguments: -p takes the search string and the replacement string only"},
      {{"-old", "a", "b"}, "unknown option -o (put -- before a string that begins with -)"},
      {{"f", "a", "b", "-x"}, "unknown option -x (put -- before a string that begins with -)"},
      {{"/x", "a", "b"}, "unknown option /x (put -- before a string that begins with /)"},
      {{"-", "f", "a", "b"}, "unknown option - (put -- before a string that begins with -)"},
      {{"/", "f", "a", "b"}, "unknown option / (put -- before a string that begins with /)"},
      {{"-\x1b[2J", "a", "b"}, "unknown option -\\033 (put -- before a string that begins with -)"},
      {{"f", too_long.c_str(), "b"}, "argument 2 is 1,024 bytes; at most 1,023"},
      {{"-q", "f", "a", far_too_long.c_str()}, "argument 4 is 1,000,000 bytes; at most 1,023"},
      {{"--frob", "f", "a", "b"}, "unknown option --frob"},
      {{"f", "a", "b", "--frob=1"}, "unknown option --frob"},
      {{"--fr\nob", "f", "a", "b"}, "unknown option --fr\\nob"},
      {{"--help", "f", "a", "b"}, "--help must be the only argument"},
      {{"-q", "--version"}, "--version must be the only argument"},
      {{"--list=yes", "f", "a", "b"}, "--list takes no value"},
      {{"--null", "f", "a", "b"}, "--null needs --list"},
      {{"--keep-case", "f", "a", "b"}, "--keep-case needs --ignore-case"},
      {{"--suffix=", "f", "a", "b"}, "the backup suffix is empty"},
      {{"--suffix=old/", "f", "a", "b"}, "the backup suffix old/ holds a path separator"},
      {{"--suffix=\\b", "f", "a", "b"}, "the backup suffix \\\\b holds a path separator"},
      {{"f", "a", "b", "--suffix"}, "--suffix needs a suffix: --suffix=SUFFIX"},
      {{"--backup=.orig", "f", "a", "b"}, backup_words},
      {{"--backup=", "f", "a", "b"}, backup_words},
      {{"--backup=n", "f", "a", "b"}, backup_words},
      {{"--color=sometimes", "f", "a", "b"}, "--color takes auto, always or never"},
      {{"--colour=", "f", "a", "b"}, "--color takes auto, always or never"},
      {{"--color=a", "f", "a", "b"}, "--color takes auto, always or never"},
      {{"--color", "always", "f", "a", "b"}, too_many},
      {{"--colors", "f", "a", "b"}, "unknown option --colors"},
      {{"a", "b", "--files0-from"}, "--files0-from needs a file: --files0-from=FILE, or - for standard input"},
      {{"--files0-from", "", "a", "b"}, "--files0-from needs a file: --files0-from=FILE, or - for standard input"},
      // A beginning of more than one long option names none of them.
      {{"--d", "f", "a", "b"}, "--d is ambiguous: --diff, --dry-run"},
      {{"--keep", "f", "a", "b"}, "--keep is ambiguous: --keep-case, --keep-going"},
      {{"f", "a", "b", "--\x1b=1"}, "unknown option --\\033"},
      {{"--dry=yes", "f", "a", "b"}, "--dry-run takes no value"},
      {{"--he", "f", "a", "b"}, "--help must be the only argument"},
      // A value of its own after a long option that takes none is a positional.
      {{"--word", "f", "a", "b", "c"}, too_many},
      {{"--backup", "simple", "f", "a", "b"}, too_many},
      {{"--files0-from=", "a", "b"}, "--files0-from needs a file: --files0-from=FILE, or - for standard input"},
      {{"--files0-from=l", "f", "a", "b"}, "--files0-from and a file specification cannot both be given"},
      {{"--files0-from=l", "-s", "a", "b"}, "--files0-from and -s cannot both be given"},
      {{"-p", "--files0-from=l", "a", "b"}, "--files0-from and -p cannot both be given"},
      {{"--pairs="}, "--pairs needs a file: --pairs=FILE, or - for standard input"},
      {{"f", "--pairs"}, "--pairs needs a file: --pairs=FILE, or - for standard input"},
      {{"--pairs=t"}, "the file specification is missing"},
      {{"--pairs=t", "-p", "a", "b"}, "--pairs and strings on the command line cannot both be given"},
      {{"a", "-p", "--pairs=t"}, "--pairs and strings on the command line cannot both be given"},
      {{"--files0-from=l", "a", "--pairs=t"}, "--pairs and strings on the command line cannot both be given"},
      {{"--pairs=t", "*.c", "a", "b"},
       "too many arguments: with --pairs, only the file specification (did the shell expand a wildcard? put it in "
       "quotes)"},
      {{"--pairs=t", "-s", "a.c", "b.c", "c.c", "d.c"},
       "too many arguments: with --pairs, only the file specification (did the shell expand a wildcard? put it in "
       "quotes)"},
      {{"--pairs=-", "-p"}, "-p and --pairs=- cannot both be given: both would read standard input"},
      {{"--files0-from=-", "--pairs=-"},
       "--files0-from=- and --pairs=- cannot both be given: both would read standard input"},
      {{"--pairs=t", "--swap", "f"}, "--swap and --pairs cannot both be given"},
      {{"--styles", "--pairs=t", "f"}, "--styles and --pairs cannot both be given"},
      {{"--swap", "--styles", "f", "a", "b"}, "--swap and --styles cannot both be given"},
      {{"--styles", "--ignore-case", "f", "a", "b"}, "--styles and --ignore-case cannot both be given"},
      {{"--styles", "--keep-case", "f", "a", "b"}, "--styles and --keep-case cannot both be given"},
      {{"--swap", "f", "a"}, "the replacement string is missing"},
      {{"--s", "f", "a", "b"}, "--s is ambiguous: --styles, --suffix, --swap"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kelvrep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl;
    const int parsed = parse_args(cl, static_cast<int>(argv.size()), argv.data());
    // A refusal belongs to one of the two steps. If parse_args accepted the words, the fault must
    // still be empty at this point and assign_roles has to be the one that refuses and fills it.
    if (parsed >= 0) {
      // The fault serves as the label in this test because the first case has no arguments, so
      // args[0] would be out of bounds.
      EXPECT_EQ(cl.fault, "") << c.fault;
      EXPECT_EQ(assign_roles(cl, parsed), Roles::usage_error) << c.fault;
    }
    // Checked after either path, so the wording is tested whichever step refused.
    EXPECT_EQ(cl.fault, c.fault);
  }
}

// The words of --color, as grep and ls take them, and their beginnings
// that name one.
TEST(ColourWhenNamed, TakesTheWordsGrepTakes) {
  using C = ColourWhen;
  // A beginning is accepted when the words it could stand for agree in meaning, not only when a
  // single word fits: "n" begins never, no and none, which are one setting, while "a" begins auto
  // and always and gives nothing. Case counts, and a word with extra letters is not a match.
  const std::pair<const char*, std::optional<C>> cases[] = {
      {"auto", C::automatic}, {"tty", C::automatic}, {"if-tty", C::automatic}, {"au", C::automatic},
      {"always", C::always},  {"yes", C::always},    {"force", C::always},     {"al", C::always},
      {"never", C::never},    {"no", C::never},      {"none", C::never},       {"n", C::never},
      {"a", std::nullopt},    {"", std::nullopt},    {"Always", std::nullopt}, {"alwaysx", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(colour_when_named(word), want) << word;
}

// Each word a shell completes an option's value with is one the option
// takes.
TEST(ParseArgs, TakesEveryWordAShellCompletes) {
  for (const LongOption& o : long_options()) {
    // A list of words with one blank between them. An option whose list is empty goes through no
    // turn of the inner loop.
    std::string_view words = o.value_words;
    while (!words.empty()) {
      const std::size_t blank = words.find(' ');
      // Joined with "=", because an option whose value may be left out does not take the next
      // argument as its value.
      const std::string arg = "--" + std::string(o.name) + "=" + std::string(words.substr(0, blank));
      // The last word has no blank after it and needs its own branch: npos + 1 wraps to 0,
      // substr(0) would return the same word, and the loop would not end. With "x y", the first
      // turn leaves "y" and the second leaves nothing.
      words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
      const char* argv[] = {"kelvrep", arg.c_str(), "f", "a", "b"};
      CommandLine cl;
      // Five words go in and four entries come out, since the long option takes none. Roles are
      // not assigned, so this checks only that the word itself is accepted.
      EXPECT_EQ(parse_args(cl, 5, argv), 4) << arg << ": " << cl.fault;
    }
  }
}

// An alias is its option, whole or by a beginning, and a beginning of both
// is that one option.
TEST(LongOptionsMeant, AnAliasStandsForItsOption) {
  for (const LongOptionAlias& alias : long_option_aliases()) {
    // Returns the options a name may stand for; exactly one means that the name is not ambiguous.
    const std::vector<const LongOption*> meant = long_options_meant(alias.name);
    // Has to be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(meant.size(), 1u) << alias.name;
    EXPECT_EQ(meant.front()->name, alias.option);
  }
  // "colo" begins both color and its other spelling, so a lookup that counted names instead of
  // options would find two and call it ambiguous.
  const std::vector<const LongOption*> meant = long_options_meant("colo");
  ASSERT_EQ(meant.size(), 1u);
  EXPECT_EQ(meant.front()->name, "color");
}

// An option word read by its second character only, and -h, say so.
TEST(ParseArgs, HintsWhatAWordIsTakenAs) {
  struct Case {
    std::vector<const char*> args;
    // The hints in the order of the words they are about. Separate options are suggested only when
    // each letter is one: -sqp gives "-s -q -p", but -quiet holds letters that are no options and
    // is just said to be taken as -q. Words after "--", words that start with "/" such as /qs, and
    // unknown options such as -xs get no such hint.
    std::vector<std::string> hints;
  } cases[] = {
      {{"-q", "-s", "f", "a", "b"}, {}},
      {{"-qs", "f", "a", "b"}, {"-qs is taken as -q; give -q -s"}},
      {{"-sqp", "a", "b"}, {"-sqp is taken as -s; give -s -q -p"}},
      {{"-quiet", "f", "a", "b", "-s?"}, {"-quiet is taken as -q", "-s? is taken as -s; give -s -?"}},
      {{"/qs", "f", "a"}, {}},
      {{"--", "-qs", "a", "b"}, {}},
      {{"-xs", "f", "a", "b"}, {}},
      {{"-h", "f", "a", "b"}, {"did you mean --help?"}},
      {{"-help"}, {"did you mean --help?"}},
      {{"/h"}, {"did you mean --help?"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kelvrep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine cl;
    (void)parse_args(cl, static_cast<int>(argv.size()), argv.data());
    // parse_args alone gathers the hints, and they are compared whether or not it accepted the
    // words: -xs is refused as an unknown option and must still leave the list empty.
    EXPECT_EQ(cl.hints, c.hints) << c.args[0];
  }
}

// With no long option and no "--" among the words, table entry i is argv[i], which lets the test
// address entries directly.
TEST(ParseArgs, KeepsPositionalTextAndNothingForOptions) {
  const char* argv[] = {"kelvrep", "-q", "dir/*.txt", "", "x'00'"};
  CommandLine cl;
  ASSERT_EQ(parse_args(cl, 5, argv), 5);
  // An option's entry keeps its letter as the kind and no text, while a positional has a blank as
  // its kind.
  EXPECT_EQ(cl.arg_table[1].kind, 'q');
  EXPECT_TRUE(cl.arg_table[1].text.empty());
  EXPECT_EQ(cl.arg_table[2].kind, ' ');
  EXPECT_EQ(cl.arg_table[2].text, "dir/*.txt");
  // An empty argument still takes an entry. Its kind is the same blank that an unused entry has,
  // so the count from parse_args, and not the kind, tells where the table ends.
  EXPECT_EQ(cl.arg_table[3].kind, ' ');
  // The hexadecimal form is kept as typed at this stage; configure decodes it later, as the --swap
  // cases show.
  EXPECT_EQ(cl.arg_table[4].text, "x'00'");
  EXPECT_EQ(cl.arg_table[5].kind, ' ');  // entries past argc stay empty
}

// The backups a command line and the environment come to, as cp and mv
// decide them: --suffix alone asks for them, VERSION_CONTROL gives the
// control that --backup leaves out, SIMPLE_BACKUP_SUFFIX the suffix that
// --suffix leaves out (unless it is empty or holds a separator).
TEST(Configure, DecidesTheBackupsAsCpAndMvDo) {
  using B = RunConfig::Backups;
  struct Case {
    std::vector<const char*> args;
    // The control from VERSION_CONTROL comes first, then the suffix from SIMPLE_BACKUP_SUFFIX;
    // nullptr means unset. An empty control counts as unset too, so {"", ""} ends in the defaults,
    // existing and "~".
    BackupDefaults env;
    B backups;
    // Empty whenever no backups are made, even if a suffix was given: --backup=off with
    // --suffix=.o expects "". Otherwise "~" is the last resort.
    std::string suffix;
  } cases[] = {
      {{}, {"numbered", ".s"}, B::none, ""},
      {{"--backup"}, {}, B::existing, "~"},
      {{"--backup"}, {"", ""}, B::existing, "~"},
      {{"--backup"}, {"t", ".s"}, B::numbered, ".s"},
      {{"--backup"}, {"never", "a/b"}, B::simple, "~"},
      {{"--backup=simple"}, {"numbered", nullptr}, B::simple, "~"},
      {{"--backup=nu"}, {}, B::numbered, "~"},
      {{"--backup=ne"}, {}, B::simple, "~"},
      {{"--backup=ex", "--suffix=.o"}, {nullptr, ".s"}, B::existing, ".o"},
      {{"--backup=off", "--suffix=.o"}, {}, B::none, ""},
      {{"--backup=none"}, {"bogus", nullptr}, B::none, ""},
      {{"--suffix=.o"}, {}, B::existing, ".o"},
      {{"--suffix=.o"}, {"simple", nullptr}, B::simple, ".o"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kelvrep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Positionals that complete the command line; without them the case would be refused before
    // its backups could be compared.
    argv.insert(argv.end(), {"f", "a", "b"});
    // The two environment values are handed over as an argument, so a case does not have to change
    // the environment of the test process.
    const Configured got = configure(static_cast<int>(argv.size()), argv.data(), false, c.env);
    // The first case has no arguments, and args[0] on an empty vector is undefined.
    const std::string what = c.args.empty() ? "none" : c.args[0];
    ASSERT_EQ(got.verdict, Configured::Verdict::run) << what << " " << got.fault;
    EXPECT_EQ(got.config.backups, c.backups) << what;
    EXPECT_EQ(got.config.backup_suffix, c.suffix) << what;
  }
  const char* argv[] = {"kelvrep", "--backup", "f", "a", "b"};
  // A bad control word is refused only where it would be used. Plain --backup has to ask
  // VERSION_CONTROL, so "sometimes" is a fault here, while --backup=none ran with "bogus" in the
  // table above.
  const Configured bad = configure(5, argv, false, {"sometimes", nullptr});
  EXPECT_EQ(bad.verdict, Configured::Verdict::refused);
  EXPECT_EQ(bad.fault, "VERSION_CONTROL takes none, numbered, existing or simple");
  // Each of these options is accepted without the other; it is the pair that is refused.
  const char* piped[] = {"kelvrep", "-p", "--suffix=.o", "a", "b"};
  EXPECT_EQ(configure(5, piped, false).fault, "--suffix and -p cannot both be given");
}

// A diff is in colour where --color says so, and with auto where the
// driver finds that a person would see it; nothing else is ever coloured.
TEST(Configure, ColoursADiffAsColorSays) {
  struct Case {
    std::vector<const char*> args;
    // What the driver found, passed as the third argument of configure. It decides only while the
    // setting is auto: always gives colour with false, and never gives none with true.
    bool wanted;
    bool colour;
  } cases[] = {
      {{"--diff"}, true, true},
      {{"--diff"}, false, false},
      {{"--diff", "--color"}, true, true},
      {{"--diff", "--color=auto"}, false, false},
      {{"--diff", "--color=always"}, false, true},
      {{"--diff", "--color=never"}, true, false},
      {{"--color=always"}, true, false},
      {{"--dry-run", "--color=always"}, true, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"kelvrep"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"f", "a", "b"});
    const Configured got = configure(static_cast<int>(argv.size()), argv.data(), c.wanted);
    // Labels the case by its last option, so each case needs at least one. The suffix keeps apart
    // the two --diff cases, which differ only in this flag.
    const std::string what = std::string(c.args.back()) + (c.wanted ? " wanted" : "");
    ASSERT_EQ(got.verdict, Configured::Verdict::run) << what << " " << got.fault;
    // Without --diff the result stays false even for --color=always, and --dry-run does not change
    // that.
    EXPECT_EQ(got.config.diff_colour, c.colour) << what;
  }
}

// Each wildcard option as often as given, in order, its value after "=" or
// as the next argument, which takes no entry; a short beginning is enough.
TEST(Configure, WildcardOptionsKeepEveryValueInOrder) {
  // Only five of these words take entries: the program name, -s, f, a and b. --exclude is also the
  // beginning of the longer name that --exclude-d shortens, yet it must count as an exact match
  // and not as ambiguous. "-old-" is taken as a value although it starts with a dash.
  const char* argv[] = {
      "kelvrep",      "--include", "*.md", "-s", "--exclude=b*", "--include=*.bat", "--exclude-d", "-old-",
      "--exclude=a*", "f",         "a",    "b"};
  // The count is written by hand and must equal the length of argv; change both together.
  const Configured got = configure(12, argv, false);
  ASSERT_EQ(got.verdict, Configured::Verdict::run) << got.fault;
  EXPECT_EQ(got.config.include, (std::vector<std::string>{"*.md", "*.bat"}));
  // "b*" comes before "a*" on the command line, so a sorted list would fail here.
  EXPECT_EQ(got.config.exclude, (std::vector<std::string>{"b*", "a*"}));
  EXPECT_EQ(got.config.exclude_dir, (std::vector<std::string>{"-old-"}));
  EXPECT_EQ(got.config.spec, "f");
  EXPECT_EQ(got.config.mode, RunConfig::Mode::tree);
}

// The table each option makes of the strings, decoded first; what makes
// none is refused before anything is shown.
TEST(Configure, MakesTheTableOfSwapAndStyles) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<const char*> args;
    // The rows in the order they must come, and empty when the strings are refused. Strings are
    // compared after decoding, so x'41' and A count as equal and cannot be swapped; with
    // --ignore-case, neither can Red and rED. For --styles, user becomes three rows, one each for
    // lower case, capitals and a capital first letter.
    Pairs pairs;
    std::string fault;
  } cases[] = {
      {{"--swap", "red", "green"}, {{"red", "green"}, {"green", "red"}}, ""},
      {{"--swap", "x'0d0a'", "x'0a'"}, {{"\r\n", "\n"}, {"\n", "\r\n"}}, ""},
      {{"--swap", "--ignore-case", "--keep-case", "Red", "GREEN"}, {{"Red", "GREEN"}, {"GREEN", "Red"}}, ""},
      {{"--swap", "red", "red"}, {}, "--swap needs two different strings, neither empty"},
      {{"--swap", "x'41'", "A"}, {}, "--swap needs two different strings, neither empty"},
      {{"--swap", "--ignore-case", "Red", "rED"}, {}, "--swap needs two different strings, neither empty"},
      {{"--swap", "red", "x''"}, {}, "--swap needs two different strings, neither empty"},
      {{"--styles", "x'75736572'", "account"}, {{"user", "account"}, {"USER", "ACCOUNT"}, {"User", "Account"}}, ""},
      {{"--styles", "id", "user_id"},
       {},
       "--styles: id would be replaced by both user id and user_id (give both strings as many words)"},
  };
  for (const Case& c : cases) {
    // With -p the cases need no file specification, so the two strings are the only positionals.
    std::vector<const char*> argv = {"kelvrep", "-p"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Configured got = configure(static_cast<int>(argv.size()), argv.data(), false);
    EXPECT_EQ(got.fault, c.fault) << c.args[1];
    // The expected verdict follows from the fault: a case with an empty one must run, and the
    // others must be refused.
    EXPECT_EQ(got.verdict, c.fault.empty() ? Configured::Verdict::run : Configured::Verdict::refused) << c.args[1];
    Pairs pairs;
    // Copied into plain pairs so that the whole table, with its order, can be compared at once.
    for (const ReplacePair& p : got.config.pairs) pairs.emplace_back(p.find, p.repl);
    EXPECT_EQ(pairs, c.pairs) << c.args[1];
    // The table replaces the single strings.
    EXPECT_EQ(got.config.find, "") << c.args[1];
  }
  // With --pairs the single positional is the file specification. No map.tsv is made for this
  // test: configure is expected to hand on the name in pairs_from and still give the verdict run.
  const char* from_file[] = {"kelvrep", "--pairs", "map.tsv", "-s", "--word", "*.c"};
  const Configured got = configure(6, from_file, false);
  EXPECT_EQ(got.verdict, Configured::Verdict::run) << got.fault;
  EXPECT_EQ(got.pairs_from, "map.tsv");
  EXPECT_EQ(got.config.spec, "*.c");
  // The other options keep their effect next to --pairs: --word reaches the matching rules, and
  // -s, given after the file name, still selects the tree mode.
  EXPECT_TRUE(got.config.matching.word);
  EXPECT_EQ(got.config.mode, RunConfig::Mode::tree);
}

}  // namespace
}  // namespace kelvrep
