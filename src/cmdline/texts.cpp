/*
 * Builds the program's fixed texts as strings and writes some of them to streams the caller passes
 * in. The help is put together from hand-written lines and from the table of long options, each
 * laid out in two columns by one helper. The banner is a box drawn around centred lines, and
 * showing it may clear the screen first. Usage and fault messages go straight to the stream given,
 * and no state is kept between calls.
 */
#include "cmdline/texts.h"

#include <array>
#include <string_view>

#include "cmdline/arg_table.h"
#include "platform/terminal.h"

namespace kelvrep {

namespace {

// The banner starts on a clear screen.
constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to this one.
const std::string_view USAGE_TEXT =
    "\n"
    "Usage:  KELVREP [-?] [-p] [-q] [-s] filename \"replace\" \"replacement\"\n"
    "   Or:  KELVREP [-?] [-p] [-q] [-s] filename x'090a0b0c' x'0d0e0f01'\n"
    "Where:  -p        Pipe mode.  Input is taken from stdin, and output is\n"
    "                  written to stdoud.  Implies -q.\n"
    "        -q        Quiet mode.  Suppresses printing of filenames as they\n"
    "                  are processed and suppresses totals at the end.\n"
    "        -s        Recurse through subdirectories, processing all files\n"
    "                  that match the filespec.\n"
    "        -?        Display the usage information\n"
    "        \"text\"    Text in double quotes.  The first is the text to be\n"
    "                  replace, and the second is the text to insert.\n"
    "        x'0101'   Hex representation of data to be replaced, and the data\n"
    "                  to replace it with.\n";

namespace {

// Where --help's descriptions start.
constexpr std::size_t HELP_COLUMN = 24;

// One line of --help: the option as given, then its description.
std::string help_line(std::string_view option, std::string_view description) {
  // The two leading blanks count towards the column: "FIND REPLACEMENT" makes 18 characters and
  // gets 6 blanks. An option of 22 characters or more reaches column 24, so its description starts
  // on the next line, and at least one blank always parts the two.
  std::string line = "  " + std::string(option);
  line +=
      line.size() < HELP_COLUMN ? std::string(HELP_COLUMN - line.size(), ' ') : "\n" + std::string(HELP_COLUMN, ' ');
  return line + std::string(description) + "\n";
}

// The lines of the long options of group, from the table that parses them.
std::string long_option_lines(OptionGroup group) {
  // Lines keep the order of the table; a group without options gives an empty string, so its
  // heading would stand alone.
  std::string lines;
  for (const LongOption& o : long_options()) {
    if (o.group != group) continue;
    std::string option = "--" + std::string(o.name);
    // A required value shows as --name=VALUE, an optional one as --name[=VALUE], and an option
    // with neither as its bare name.
    if (o.value == OptionValue::required) option += "=" + std::string(o.value_name);
    if (o.value == OptionValue::optional) option += "[=" + std::string(o.value_name) + "]";
    lines += help_line(option, o.description);
  }
  return lines;
}

}  // namespace

std::string help_text() {
  std::string h =
      "Usage: kelvrep [OPTION]... [--] FILESPEC FIND REPLACEMENT\n"
      "  or:  kelvrep [OPTION]... --files0-from=FILE FIND REPLACEMENT\n"
      "  or:  kelvrep -p [OPTION]... FIND REPLACEMENT\n"
      "  or:  kelvrep [OPTION]... --pairs=FILE [FILESPEC]\n"
      "Replace every FIND by REPLACEMENT, byte for byte, in the files FILESPEC\n"
      "matches, in the files a list names, or from standard input to output.\n"
      "\n"
      "What to replace:\n";
  // Operands and short options are written by hand here, while long options come from the table. A
  // new group in the table needs its own call in this function, or its options never show in the
  // help.
  h += help_line("FIND REPLACEMENT", "the strings: text, or x'0d0a' for any bytes");
  h += help_line("--", "the end of the options: a string may begin with -");
  h += long_option_lines(OptionGroup::matching);
  h += "\nWhich files:\n";
  h += help_line("FILESPEC", "the files to change: a name, * and ? in quotes");
  h += help_line("-s", "the files FILESPEC matches in subdirectories too");
  h += long_option_lines(OptionGroup::files);
  h += "\nWhat to do:\n";
  h += long_option_lines(OptionGroup::action);
  h += help_line("-p", "pipe mode: from standard input to output; implies -q");
  h += "\nOutput:\n";
  h += help_line("-q", "quiet: no banner, no file names, no totals");
  h += long_option_lines(OptionGroup::output);
  h += "\nInformation:\n";
  h += help_line("-?", "show the original usage text");
  h += long_option_lines(OptionGroup::information);
  h += "\n"
       "A long option may be shortened to any beginning that names only one.\n"
       "\n"
       "Examples:\n"
       "  kelvrep '*.c' buf_len buffer_length\n"
       "  kelvrep -s --dry-run '*.txt' colour color\n"
       "  kelvrep -p \"x'0d0a'\" \"x'0a'\" < dos.txt > unix.txt\n"
       "\n"
       "The full manual: man kelvrep, or KELVREP.DOC.\n";
  return h;
}

#ifndef KELVREP_VERSION
// Stands in when the build defines no version. A definition from outside must be a quoted string,
// since it is appended to a std::string.
#define KELVREP_VERSION "unknown"
#endif

std::string version_text() { return std::string("kelvrep ") + KELVREP_VERSION + "\n"; }

namespace {

// Columns between the two sides of the box, shared by its rules and its text lines so that the
// right edge lines up.
constexpr std::size_t INNER_WIDTH = 77;

// Takes a string rather than a char because a box-drawing character is several bytes long in
// UTF-8.
std::string repeat(std::string_view s, std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += s;
  return r;
}

// One line of the box with text centred; the odd blank goes to the right.
std::string boxed(std::string_view text) {
  // The text must be at most INNER_WIDTH bytes, as the unsigned subtraction would wrap below zero.
  // It should also be ASCII, since bytes are counted as columns. A text of 20 leaves 57 blanks: 28
  // to the left, 29 to the right.
  const std::size_t left = (INNER_WIDTH - text.size()) / 2;
  const std::size_t right = INNER_WIDTH - text.size() - left;
  return "║" + std::string(left, ' ') + std::string(text) + std::string(right, ' ') + "║\n";
}

}  // namespace

std::string banner_text() {
  constexpr std::array<std::string_view, 4> top = {
      "Kelvorin Version 1.0",
      "Copyright (c) 2026 The kelvrep project",
      "Free software under the MIT licence",
      "Written by the kelvrep developers",
  };
  constexpr std::array<std::string_view, 4> bottom = {
      "Use KELVREP -? for a usage summary",
      "See KELVREP.DOC for information and instructions.",
      "For additional information, questions, bug reports and comments, contact",
      "the kelvrep project through its issue tracker",
  };
  std::string b = "╔" + repeat("═", INNER_WIDTH) + "╗\n";
  for (std::string_view t : top) b += boxed(t);
  b += "║" + repeat("─", INNER_WIDTH) + "║\n";
  for (std::string_view t : bottom) b += boxed(t);
  b += "╚" + repeat("═", INNER_WIDTH) + "╝\n";
  return b;
}

void show_banner(std::FILE* out, bool quiet_mode) {
  // Returns before the terminal is looked at, so a quiet run leaves the screen as it was.
  if (quiet_mode) return;
  std::string b = banner_text();
  // Only a screen is cleared: in a pipe or a file the sequence is noise.
  if (is_terminal(out)) {
    if (takes_escape_sequences(out)) {
      // Put in front of the banner, so that the same write clears the screen and then draws the
      // box.
      b.insert(0, CLEAR_SCREEN);
    } else {
      // An old console shows the sequence: it is cleared by its own means.
      clear_console(out);
    }
  }
  std::fwrite(b.data(), 1, b.size(), out);
  std::fputc('\n', out);
}

// The reason is passed as an argument, not as the format, so a % in it prints as it is.
void show_fault(std::FILE* err, const std::string& why) { std::fprintf(err, "kelvrep: %s\n", why.c_str()); }

void show_usage(std::FILE* err) {
  std::fwrite(USAGE_TEXT.data(), 1, USAGE_TEXT.size(), err);
  std::fflush(err);
}

}  // namespace kelvrep
