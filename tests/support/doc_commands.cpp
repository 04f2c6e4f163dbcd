#include "support/doc_commands.h"

#include <algorithm>
#include <cstddef>

namespace test {

namespace {

// Reads a command as sh does, far enough to tell quoted bytes from the
// others: calls each(i, quoted) for every byte. The quote still open at
// the end, or 0.
template <typename Each>
char scan_quotes(const std::string& s, Each each) {
  char open = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (open == '\'') {
      each(i, true);
      if (c == '\'') open = 0;
    } else if (c == '\\' && i + 1 < s.size()) {
      each(i, open != 0);
      each(++i, true);
    } else if (open == '"') {
      each(i, true);
      if (c == '"') open = 0;
    } else if (c == '\'' || c == '"') {
      each(i, true);
      open = c;
    } else {
      each(i, false);
    }
  }
  return open;
}

// Whether a quoted string is still open at the end of s.
bool quote_open(const std::string& s) {
  return scan_quotes(s, [](std::size_t, bool) {}) != 0;
}

// The command without a comment that follows it: a # that is not quoted
// and begins a word, and the blanks before it.
std::string without_comment(const std::string& s) {
  std::size_t cut = s.size();
  scan_quotes(s, [&](std::size_t i, bool quoted) {
    if (cut == s.size() && !quoted && s[i] == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) cut = i;
  });
  while (cut > 0 && (s[cut - 1] == ' ' || s[cut - 1] == '\t')) --cut;
  return s.substr(0, cut);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Gathers the commands of lines, one a line but for a quoted string that
// goes on over a line end.
class Gatherer {
 public:
  explicit Gatherer(std::vector<DocCommand>& out) : out_(out) {}
  void add(const std::string& line, int line_number, DocText shown_in) {
    if (pending_.empty()) {
      if (line.find_first_not_of(" \t") == std::string::npos) return;
      pending_ = line;
      line_ = line_number;
      shown_in_ = shown_in;
    } else {
      pending_ += "\n" + line;
    }
    if (!quote_open(pending_)) flush();
  }
  bool pending() const { return !pending_.empty(); }
  void flush() {
    if (!pending_.empty()) out_.push_back({without_comment(pending_), line_, shown_in_});
    pending_.clear();
  }

 private:
  std::vector<DocCommand>& out_;
  std::string pending_;
  int line_ = 0;
  DocText shown_in_ = DocText::ANY;
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The commands of one README block: its "$ " lines where it has any, else
// every line.
void block_commands(const std::vector<std::string>& block, int first_line, std::vector<DocCommand>& out) {
  bool prompted = false;
  for (const std::string& line : block) prompted = prompted || starts_with(line, "$ ");
  Gatherer gather(out);
  for (std::size_t j = 0; j < block.size(); ++j) {
    const int line_number = first_line + static_cast<int>(j);
    if (!prompted) {
      gather.add(block[j], line_number, DocText::ANY);
    } else if (starts_with(block[j], "$ ")) {
      gather.flush();
      gather.add(block[j].substr(2), line_number, DocText::ANY);
    } else if (gather.pending()) {
      // The rest of a quoted string begun above; other lines are output.
      gather.add(block[j], line_number, DocText::ANY);
    }
  }
  gather.flush();
}

// The inline code spans of a paragraph that begins at first_line.
void span_commands(const std::string& paragraph, int first_line, std::vector<DocCommand>& out) {
  int line = first_line;
  for (std::size_t at = 0; at < paragraph.size(); ++at) {
    if (paragraph[at] == '\n') ++line;
    if (paragraph[at] != '`') continue;
    const std::size_t end = paragraph.find('`', at + 1);
    if (end == std::string::npos) break;
    std::string span = paragraph.substr(at + 1, end - at - 1);
    int lines_in = 0;
    for (char& c : span) {
      if (c == '\n') {
        c = ' ';
        ++lines_in;
      }
    }
    out.push_back({span, line, DocText::ANY});
    line += lines_in;
    at = end;
  }
}

// The manual's text as groff shows it, for the escapes its commands use.
std::string unescaped(const std::string& s) {
  std::string shown;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      shown += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == '-' || c == ' ') {
      shown += c;
    } else if (c == 'e') {
      shown += '\\';
    } else if (c == '(' && i + 2 < s.size()) {
      const std::string name = s.substr(i + 1, 2);
      shown += name == "aq" ? "'" : name == "dq" ? "\"" : "\\(" + name;
      i += 2;
    } else if (c == 'f' && i + 1 < s.size()) {
      ++i;  // a change of font shows nothing
    } else if (c != '%' && c != '&') {
      shown += '\\';
      shown += c;
    }
  }
  return shown;
}

// The text a condition of the manual selects: \n[windows] or !\n[windows].
DocText condition_text(const std::string& request) {
  const std::size_t at = request.find("\\n[windows]");
  if (at == std::string::npos) return DocText::ANY;
  return at > 0 && request[at - 1] == '!' ? DocText::POSIX : DocText::WINDOWS;
}

}  // namespace

bool runs_kelvrep(const std::string& command) {
  bool found = false;
  std::size_t stage = 0;
  auto check_stage = [&](std::size_t end) {
    const std::size_t word = command.find_first_not_of(" \t\n(", stage);
    if (word >= end) return;
    const std::size_t word_end = command.find_first_of(" \t\n", word);
    found = found || command.substr(word, std::min(word_end, end) - word) == "kelvrep";
  };
  scan_quotes(command, [&](std::size_t i, bool quoted) {
    const char c = command[i];
    if (!quoted && (c == '|' || c == ';' || c == '&')) {
      check_stage(i);
      stage = i + 1;
    }
  });
  check_stage(command.size());
  return found;
}

std::vector<DocCommand> readme_commands(const std::string& markdown) {
  const std::vector<std::string> lines = lines_of(markdown);
  std::vector<DocCommand> out;
  auto blank = [&](std::size_t i) { return lines[i].find_first_not_of(" \t") == std::string::npos; };
  std::size_t i = 0;
  while (i < lines.size()) {
    const int line_number = static_cast<int>(i) + 1;
    if (starts_with(lines[i], "```")) {
      std::vector<std::string> block;
      for (++i; i < lines.size() && !starts_with(lines[i], "```"); ++i) block.push_back(lines[i]);
      block_commands(block, line_number + 1, out);
      ++i;
    } else if (starts_with(lines[i], "    ") && (i == 0 || blank(i - 1))) {
      std::vector<std::string> block;
      for (; i < lines.size(); ++i) {
        if (starts_with(lines[i], "    ")) {
          block.push_back(lines[i].substr(4));
          continue;
        }
        if (!blank(i)) break;
        // A blank line inside the block, or its end.
        std::size_t next = i;
        while (next < lines.size() && blank(next)) ++next;
        if (next == lines.size() || !starts_with(lines[next], "    ")) break;
        block.emplace_back();
      }
      block_commands(block, line_number, out);
    } else if (blank(i)) {
      ++i;
    } else {
      std::string paragraph;
      for (; i < lines.size() && !blank(i) && !starts_with(lines[i], "```"); ++i) paragraph += lines[i] + "\n";
      span_commands(paragraph, line_number, out);
    }
  }
  return out;
}

std::vector<DocCommand> manual_commands(const std::string& roff) {
  const std::vector<std::string> lines = lines_of(roff);
  std::vector<DocCommand> out;
  std::vector<DocText> open;  // the conditions of the blocks the line is in
  DocText last_ie = DocText::ANY;
  bool no_fill = false;
  Gatherer gather(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int line_number = static_cast<int>(i) + 1;
    DocText shown_in = DocText::ANY;
    for (DocText t : open) {
      if (t != DocText::ANY) shown_in = t;
    }
    if (starts_with(line, ".\\\"")) continue;
    if (starts_with(line, ".ie ") || starts_with(line, ".if ") || starts_with(line, ".el")) {
      DocText t = condition_text(line);
      if (starts_with(line, ".el")) {
        t = last_ie == DocText::WINDOWS ? DocText::POSIX : last_ie == DocText::POSIX ? DocText::WINDOWS : DocText::ANY;
      }
      if (starts_with(line, ".ie ")) last_ie = t;
      if (line.size() >= 3 && line.compare(line.size() - 3, 3, "\\{\\") == 0) open.push_back(t);
      continue;
    }
    if (starts_with(line, ".\\}")) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (line == ".nf" || line == ".fi") {
      gather.flush();
      no_fill = line == ".nf";
      continue;
    }
    if (no_fill && !starts_with(line, ".")) {
      gather.add(unescaped(line), line_number, shown_in);
    } else if (starts_with(line, ".B") || starts_with(line, ".I") || starts_with(line, ".R")) {
      // Each quoted argument of a macro that sets text in a font.
      for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
        const std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        out.push_back({unescaped(line.substr(at + 1, end - at - 1)), line_number, shown_in});
        at = end;
      }
    }
  }
  gather.flush();
  return out;
}

}  // namespace test
