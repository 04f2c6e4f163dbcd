// The README's examples, run as they stand there: read from the file, so
// that the text and what is tested cannot drift apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// The indented block that first follows the paragraph beginning with
// lead, without its indent.
std::string example_after(const std::string& text, const std::string& lead) {
  std::size_t at = text.find("\n" + lead);
  if (at == std::string::npos) return {};
  std::string block;
  bool in_block = false;
  for (at = text.find('\n', at + 1); at != std::string::npos && at + 1 < text.size();) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.rfind("    ", 0) == 0) {
      block += line.substr(4) + "\n";
      in_block = true;
    } else if (in_block) {
      break;
    }
  }
  return block;
}

TEST(DocsE2E, TheReadmesBackupAndUndoLeaveTheTreeAsItWasInBashAndDash) {
  const std::string script = example_after(read_file(KELVREP_README), "**Keep the old content.**");
  ASSERT_NE(script.find("kelvrep "), std::string::npos) << script;
  for (const char* shell : {"bash", "dash"}) {
    test::TempDir d;
    // The program by its name, as the README calls it.
    test::make_dir(d / "bin");
    ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
    test::make_dir(d / "t");
    test::make_dir(d / "t/sub");
    write_file(d / "t/a.txt", "the colour of it\n");
    write_file(d / "t/-dash ~x.txt", "colour\n", 0600);
    write_file(d / "t/sub/new\nline.txt", "colours\n");
    write_file(d / "t/sub/plain.txt", "nothing to change\n");
    // Somebody else's backups, which the undo must leave alone.
    write_file(d / "t/notes~", "colour, an editor's\n");
    write_file(d / "t/sub/b.txt.orig~", "colour\n");
    for (int i = 0; i < 10; ++i)
      write_file(d / ("t/sub/f" + std::to_string(i) + ".txt"), "colour " + std::to_string(i));
    const auto before = test::contents_below(d / "t");
    write_file(d / "undo.sh", script);
    const std::string command = "cd '" + d / "t" + "' && PATH='" + d / "bin" + "':\"$PATH\" " + shell + " ../undo.sh";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << shell << "\n" << script;
    auto after = test::contents_below(d / "t");
    // What the run changed, and only that, is listed.
    ASSERT_EQ(after.count("changed.lst"), 1u) << shell;
    EXPECT_EQ(std::count(after["changed.lst"].begin(), after["changed.lst"].end(), '\0'), 13) << shell;
    after.erase("changed.lst");
    EXPECT_EQ(after, before) << shell;
  }
}

// The manual's POSIX text of the same example: the lines of the .el block
// that follows lead, unescaped as groff shows them.
std::string manual_example_after(const std::string& text, const std::string& lead) {
  std::size_t at = text.find(lead);
  if (at == std::string::npos) return {};
  at = text.find("\n.el \\{\\\n", at);
  if (at == std::string::npos) return {};
  at = text.find('\n', at + 1) + 1;
  const std::size_t end = text.find("\n.\\}", at);
  std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
    for (std::size_t p = block.find(escape); p != std::string::npos; p = block.find(escape, p + shown.size())) {
      block.replace(p, escape.size(), shown);
    }
  }
  return block;
}

TEST(DocsE2E, TheManualsBackupAndUndoAreTheReadmes) {
  // So that the manual's example, too, is the one run above.
  const std::string readme = example_after(read_file(KELVREP_README), "**Keep the old content.**");
  const std::string manual = manual_example_after(read_file(KELVREP_MANUAL), "With simple backups and a suffix");
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(manual, readme);
}

// A line as groff's source writes it: dashes and quotes escaped.
std::string as_manual_writes(const std::string& line) {
  std::string out;
  for (const char c : line) out += c == '-' ? "\\-" : c == '\'' ? "\\(aq" : std::string(1, c);
  return out;
}

TEST(DocsE2E, TheReadmesSeveralKindsOfFileAreTheManualsAndDoWhatTheySay) {
  const std::string script = example_after(read_file(KELVREP_README), "**Several kinds of file in one run.**");
  ASSERT_NE(script.find("kelvrep "), std::string::npos) << script;
  EXPECT_NE(read_file(KELVREP_MANUAL).find("\n" + as_manual_writes(script)), std::string::npos) << script;
  test::TempDir d;
  test::make_dir(d / "bin");
  ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  const std::string dos = "one\r\ntwo\r\n";
  const char* const changed[] = {"a.txt", "b.md", "c.bat", "sub/d.md", "sub/deeper/e.txt"};
  const char* const kept[] = {"f.c", "node_modules/g.txt", "sub/node_modules/h.md"};
  const std::string t = d / "t";
  test::make_dir(t);
  for (const char* dir : {"sub", "sub/deeper", "node_modules", "sub/node_modules"}) test::make_dir(t + "/" + dir);
  for (const char* name : changed) write_file(t + "/" + name, dos);
  for (const char* name : kept) write_file(t + "/" + name, dos);
  write_file(d / "example.sh", script);
  const std::string command =
      "cd '" + d / "t" + "' && PATH='" + d / "bin" + "':\"$PATH\" bash ../example.sh >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  for (const char* name : changed) EXPECT_EQ(read_file(t + "/" + name), "one\ntwo\n") << name;
  for (const char* name : kept) EXPECT_EQ(read_file(t + "/" + name), dos) << name;
}

}  // namespace
