#include "files/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvrep {

extern const char* const MANUAL_TEXT;  // docs/kelvrep.1, made part of the tests by the build

namespace {

// In a message as the manual and the table both give it: where a name or
// a count goes, and where the reason goes.
constexpr char NAME = '\x01';
constexpr char REASON = '\x02';

// The words of a request line: quoted ones whole.
std::vector<std::string> words_of(const std::string& args) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < args.size()) {
    if (args[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (args[i] == '"') {
      const std::size_t end = args.find('"', i + 1);
      word = args.substr(i + 1, end - i - 1);
      i = end == std::string::npos ? args.size() : end + 1;
    } else {
      const std::size_t end = args.find(' ', i);
      word = args.substr(i, end - i);
      i = end == std::string::npos ? args.size() : end;
    }
    words.push_back(word);
  }
  return words;
}

// groff's escapes as they print.
std::string unescaped(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == '-') out += '-';
    if (c == 'e') out += '\\';
    // \& prints nothing.
  }
  return out;
}

// A .B, .BI or .IB line as a message: bold words are its text, italic
// ones the places of names ("reason" the reason's).
std::string message_of(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string request = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const std::vector<std::string> words = words_of(space == std::string::npos ? "" : line.substr(space + 1));
  std::string text;
  if (request == "B") {
    for (std::size_t i = 0; i < words.size(); ++i) text += (i > 0 ? " " : "") + unescaped(words[i]);
    return text;
  }
  const bool italic_first = request == "IB";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool italic = (i % 2 == 0) == italic_first;
    text += italic ? std::string(1, words[i] == "reason" ? REASON : NAME) : unescaped(words[i]);
  }
  return text;
}

// The DIAGNOSTICS section: the messages its entries begin with, those of
// both systems, and every bold line of it besides.
struct Documented {
  std::vector<std::string> entries;
  std::vector<std::string> mentioned;
};

Documented diagnostics(const std::string& manual) {
  Documented doc;
  std::istringstream in(manual);
  std::string line;
  bool inside = false;
  bool entry = false;  // after .TP or .TQ: the next bold line is an entry
  while (std::getline(in, line)) {
    if (line.rfind(".SH ", 0) == 0) {
      inside = line == ".SH DIAGNOSTICS";
      continue;
    }
    if (!inside) continue;
    if (line == ".TP" || line == ".TQ") {
      entry = true;
      continue;
    }
    if (line.rfind(".ie ", 0) == 0 || line.rfind(".el ", 0) == 0 || line.rfind(".if ", 0) == 0) continue;
    const bool bold = line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0 || line.rfind(".IB ", 0) == 0;
    if (bold) {
      const std::string message = message_of(line);
      (entry ? doc.entries : doc.mentioned).push_back(message);
      // A sentence's full stop is the manual's.
      if (!entry && !message.empty() && message.back() == '.')
        doc.mentioned.push_back(message.substr(0, message.size() - 1));
    }
    entry = false;
  }
  return doc;
}

// The lines of the row's message, with its places marked as the manual's
// are; a reason that may be left out, both ways.
std::vector<std::vector<std::string>> rendered(const MsgRow& row) {
  const std::string text =
      fill_places(row.format, [](std::string_view key) { return std::string(1, key == "reason" ? REASON : NAME); });
  std::vector<std::string> texts;
  switch (row.reason) {
    case Attach::colon: texts = {text + ": " + REASON}; break;
    case Attach::paren: texts = {text + " (" + REASON + ")"}; break;
    case Attach::paren_or_fixed: texts = {text + " (" + row.fixed + ")", text + " (" + REASON + ")"}; break;
    case Attach::none:
    case Attach::in_text: texts = {text}; break;
  }
  std::vector<std::vector<std::string>> all;
  for (const std::string& t : texts) {
    std::vector<std::string> lines;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) {
      if (!l.empty()) lines.push_back(l);
    }
    all.push_back(lines);
  }
  return all;
}

// Whether a line of a message is the manual's: a reason there stands for
// any text (the system's, or one the program gives, as "it is a
// directory"); anything else is as it is.
bool is_documented(const std::string& documented, const std::string& line) {
  std::string pattern;
  for (char c : documented) {
    if (c == REASON) {
      pattern += "(\\x02|[^\\x01\\x02]+)";
    } else if (c == NAME) {
      pattern += "\\x01";
    } else {
      if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex_match(line, std::regex(pattern));
}

// A marked line as a failure shows it.
std::string readable(const std::string& line) {
  std::string out;
  for (char c : line)
    out += c == NAME ? std::string("<name>") : c == REASON ? std::string("<reason>") : std::string(1, c);
  return out;
}

bool in(const std::vector<std::string>& documented, const std::string& line) {
  for (const std::string& d : documented) {
    if (is_documented(d, line)) return true;
  }
  return false;
}

// A hint with exit status 0, told where the manual tells of a directory
// given as the file specification, not among its failures.
const std::set<Msg> HINTS = {Msg::directory_without_pattern};

// Entries of DIAGNOSTICS that the table does not give: the command-line
// faults, which go out with the usage text through cmdline's show_fault
// (driver.cpp finds them), cmdline's hints, which show_fault writes too,
// and a line of the report on standard output.
const std::set<std::string> ELSEWHERE = {
    "kelvrep: --diff and -p cannot both be given",
    "kelvrep: --diff and --list cannot both be given",
    "kelvrep: --json and -p cannot both be given",
    "kelvrep: --json and --diff cannot both be given",
    "kelvrep: --json and --list cannot both be given",
    std::string("kelvrep: ") + NAME + " is taken as " + NAME + "; give " + NAME,
    std::string("kelvrep: ") + NAME + " is taken as " + NAME,
    "kelvrep: did you mean --help?",
    std::string("kelvrep: --backup takes no suffix; for the suffix ") + NAME + ", give --suffix=" + NAME,
    "kelvrep: --exclude-dir needs -s or --files0-from",
    std::string("Binary file ") + NAME + ": " + NAME + " changes",
    std::string("kelvrep: pairs line ") + NAME + ": " + NAME,
    "kelvrep: --pairs and strings on the command line cannot both be given",
    "kelvrep: too many arguments: with --pairs, only the file specification (did the shell expand a wildcard? put "
    "it in quotes)",
    std::string("kelvrep: ") + NAME + " and --pairs=- cannot both be given: both would read standard input",
    "kelvrep: --swap needs two different strings, neither empty",
    std::string("kelvrep: --styles: ") + NAME + " has an empty word (words are apart by one blank, _ or -)",
    std::string("kelvrep: --styles: ") + NAME + " would be replaced by both " + NAME + " and " + NAME +
        " (give both strings as many words)",
    std::string("kelvrep: --styles: ") + NAME + " would be replaced by both " + NAME + " and " + NAME +
        " (its case cannot tell which is meant: give such pairs with --pairs)",
};

TEST(Messages, EveryOneIsInTheManual) {
  const Documented doc = diagnostics(MANUAL_TEXT);
  ASSERT_FALSE(doc.entries.empty());
  std::vector<std::string> anywhere = doc.entries;
  anywhere.insert(anywhere.end(), doc.mentioned.begin(), doc.mentioned.end());
  for (const MsgRow& row : message_table()) {
    const bool hint = HINTS.count(row.id) > 0;
    for (const std::vector<std::string>& lines : rendered(row)) {
      ASSERT_FALSE(lines.empty()) << row.format;
      // Its first line is an entry, or where it is one of two ways of
      // telling a failure, a bold line of the entry; its other lines too.
      for (const std::string& line : lines) {
        EXPECT_NE(in(anywhere, line), hint) << "not in the manual's DIAGNOSTICS: " << readable(line);
      }
    }
  }
}

TEST(Messages, EveryEntryOfTheManualIsOne) {
  const Documented doc = diagnostics(MANUAL_TEXT);
  for (const std::string& entry : doc.entries) {
    bool found = false;
    for (const MsgRow& row : message_table()) {
      for (const std::vector<std::string>& lines : rendered(row)) found = found || is_documented(entry, lines[0]);
    }
    EXPECT_NE(found, ELSEWHERE.count(entry) > 0) << "the manual's, not the table's: " << readable(entry);
  }
  for (const std::string& other : ELSEWHERE) {
    EXPECT_TRUE(std::find(doc.entries.begin(), doc.entries.end(), other) != doc.entries.end()) << readable(other);
  }
}

TEST(Messages, TextIsFilledInAsEachRowSays) {
  Report report;
  report.err_terminal = true;
  report.by_path = true;
  report.where = "sub/";
  const struct {
    Msg id;
    Subjects subjects;
    SysError reason;
    std::string text;
  } cases[] = {
      {Msg::could_not_open,
       {.name = as_file("a\nb")},
       SysError(2),
       "Could not open sub/a\\nb! (" + describe(SysError(2)) + ")\n"},
      {Msg::enter_dir,
       {.name = as_given("d\t")},
       SysError(2),
       "Could not enter directory d\\t: " + describe(SysError(2)) + "\n"},
      {Msg::delete_original, {.name = as_file("f")}, {}, "Could not delete original sub/f! (the file is read-only)\n"},
      {Msg::delete_original,
       {.name = as_file("f")},
       SysError(13),
       "Could not delete original sub/f! (" + describe(SysError(13)) + ")\n"},
      {Msg::no_buffers,
       {.name = as_file("f")},
       SysError::out_of_memory(),
       "Could not allocate the chunk buffers: " + describe(SysError::out_of_memory()) + "\n"},
      {Msg::give_attribute,
       {.name = as_file("f"), .attr = "user.x"},
       SysError(1),
       "Could not give the new file the extended attribute user.x of sub/f: " + describe(SysError(1)) + "\n"},
      {Msg::rename_failed,
       {.name = as_file("f"), .temp = as_file("t")},
       SysError(1),
       "\nERROR! COULD NOT RENAME sub/t to sub/f!!! (" + describe(SysError(1)) +
           ")\nsub/f is unchanged; the new content is discarded.\n\n"},
      {Msg::list_name_too_long,
       {.n = 12345, .size = 5000, .limit = 4096},
       {},
       "kelvrep: name 12,345 in the list is 5,000 bytes; at most 4,096 (is it NUL-separated? use find -print0)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_text(report, c.id, c.subjects, c.reason), c.text);
}

}  // namespace
}  // namespace kelvrep
