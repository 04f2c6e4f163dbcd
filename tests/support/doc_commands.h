#pragma once

#include <string>
#include <vector>

namespace test {

// Which text of the manual shows a command: the one for every system
// (outside any \n[windows] condition), the POSIX one or the Windows one.
// Every command of the README is ANY.
enum class DocText { ANY, POSIX, WINDOWS };

// A command the documents tell a user to type, as the shell reads it:
// without its prompt ("$ ") and its trailing comment, the lines of a
// quoted string that goes on over a line end joined by their LF.
struct DocCommand {
  std::string text;
  int line = 0;  // where it begins, from 1
  DocText shown_in = DocText::ANY;
};

// Whether the command's first word, or the first word of a stage of its
// pipeline (or of a command after ; or &), is kelvrep.
bool runs_kelvrep(const std::string& command);

// Every command of the Markdown text: each line of an indented or fenced
// block (only its "$ " lines where it has any), and each inline code span.
// Those that do not run kelvrep are among them.
std::vector<DocCommand> readme_commands(const std::string& markdown);

// Every command of the manual page, unescaped as groff shows it: each line
// of an .nf block, and each quoted argument of a macro line.
std::vector<DocCommand> manual_commands(const std::string& roff);

}  // namespace test
