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
#include <vector>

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

TEST(DocsE2E, TheReadmesUsageTableHasARowForEveryOptionOfTheHelp) {
  const test::RunResult help = test::run_kelvrep({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string readme = read_file(KELVREP_README);
  std::size_t options = 0;
  // Each option line of the help: two blanks, the option, its value.
  for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = help.out.substr(at, end - at);
    if (line.rfind("  -", 0) != 0) continue;
    const std::string option = line.substr(2, line.find(' ', 2) - 2);
    ++options;
    EXPECT_NE(readme.find("\n| `" + option + "` |"), std::string::npos) << option;
  }
  EXPECT_GT(options, 0u) << help.out;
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

TEST(DocsE2E, TheReadmesJsonExampleNamesTheFilesThatFailed) {
  const std::string script = example_after(read_file(KELVREP_README), "**A report for a script.**");
  ASSERT_NE(script.find("kelvrep --json"), std::string::npos) << script;
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs python3";
  test::TempDir d;
  test::make_dir(d / "bin");
  ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  test::make_dir(d / "t");
  test::make_dir(d / "t/sub");
  write_file(d / "t/a.txt", "the colour of it\n");
  write_file(d / "t/sub/ro.txt", "colour\n", 0444);
  write_file(d / "t/sub/plain.txt", "nothing to change\n");
  write_file(d / "json.sh", script);
  const std::string command =
      "cd '" + d / "t" + "' && PATH='" + d / "bin" + "':\"$PATH\" bash ../json.sh > ../out.txt 2> ../err.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  EXPECT_EQ(read_file(d / "out.txt"), "sub/ro.txt - Could not delete original sub/ro.txt! (the file is read-only)\n");
  EXPECT_EQ(read_file(d / "err.txt"), "Could not delete original sub/ro.txt! (the file is read-only)\n");
  EXPECT_EQ(read_file(d / "t/a.txt"), "the color of it\n");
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

// The lines of the first .nf block after lead in the manual, unescaped
// as groff shows them.
std::string manual_commands_after(const std::string& text, const std::string& lead) {
  std::size_t at = text.find(lead);
  if (at == std::string::npos) return {};
  at = text.find("\n.nf\n", at);
  if (at == std::string::npos) return {};
  at += 5;
  const std::size_t end = text.find("\n.fi", at);
  std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}}) {
    for (std::size_t p = block.find(escape); p != std::string::npos; p = block.find(escape, p + shown.size())) {
      block.replace(p, escape.size(), shown);
    }
  }
  return block;
}

TEST(DocsE2E, TheManualsBackupAndUndoAreTheReadmes) {
  // So that the manual's examples, too, are the one run above.
  const std::string readme = example_after(read_file(KELVREP_README), "**Keep the old content.**");
  const std::string manual = read_file(KELVREP_MANUAL);
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(manual_example_after(manual, "With simple backups and a suffix"), readme);
  EXPECT_EQ(manual_commands_after(manual, "Keep the old content of each changed file as"), readme);
}

// A directory for a run of a documented command: the program by its name
// in bin/, the files in t/.
class Documented {
 public:
  Documented() {
    test::make_dir(d_ / "bin");
    EXPECT_EQ(symlink(test::kelvrep_binary(), (d_ / "bin/kelvrep").c_str()), 0);
    test::make_dir(d_ / "t");
  }
  std::string tree() const { return d_ / "t"; }
  // Runs the script with sh in t/; its standard output.
  std::string run(const std::string& script, int& status) const {
    write_file(d_ / "cmd.sh", script);
    const std::string command =
        "cd '" + tree() + "' && PATH='" + d_ / "bin" + "':\"$PATH\" sh ../cmd.sh > ../out 2> ../err";
    status = std::system(command.c_str());
    return read_file(d_ / "out");
  }
  std::string err() const { return read_file(d_ / "err"); }

 private:
  test::TempDir d_;
};

// C files of which two use buf_len, one of them in a name with a blank,
// and a text file that does too.
void write_sources(const std::string& t) {
  test::make_dir(t + "/src");
  test::make_dir(t + "/lib");
  write_file(t + "/src/main.c", "int main(void)\n{\n  size_t buf_len = 64;\n  return 0;\n}\n");
  write_file(t + "/lib/a b.c", "size_t buf_len;\nsize_t buf_len_max;\n");
  write_file(t + "/lib/c.c", "nothing here\n");
  write_file(t + "/notes.txt", "buf_len\n");
}

TEST(DocsE2E, TheManualsLookFirstListsTheFilesAndChangesNothing) {
  const std::string script =
      manual_commands_after(read_file(KELVREP_MANUAL), "Look first: the paths of the files a run would change");
  ASSERT_NE(script.find("kelvrep --dry-run --list"), std::string::npos) << script;
  Documented doc;
  write_sources(doc.tree());
  const auto before = test::contents_below(doc.tree());
  int status = -1;
  std::string listed = doc.run(script, status);
  EXPECT_EQ(status, 0) << doc.err();
  // In the walk's order: sorted here.
  std::vector<std::string> paths;
  for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
    paths.push_back(listed.substr(at, end - at));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/a b.c", "src/main.c"})) << listed;
  EXPECT_EQ(test::contents_below(doc.tree()), before);
}

TEST(DocsE2E, TheManualsDiffAppliedByPatchMakesWhatTheRunMakes) {
  const std::string script = manual_commands_after(read_file(KELVREP_MANUAL), "The same change as a diff");
  ASSERT_NE(script.find("| patch -p1"), std::string::npos) << script;
  if (std::system("patch --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no patch";
  Documented doc;
  write_sources(doc.tree());
  int status = -1;
  doc.run(script, status);
  EXPECT_EQ(status, 0) << doc.err();
  // The run itself, on a copy.
  Documented direct;
  write_sources(direct.tree());
  direct.run("kelvrep -q -s '*.c' buf_len buffer_length\n", status);
  ASSERT_EQ(status, 0) << direct.err();
  EXPECT_EQ(test::contents_below(doc.tree()), test::contents_below(direct.tree()));
  EXPECT_EQ(read_file(doc.tree() + "/lib/a b.c"), "size_t buffer_length;\nsize_t buffer_length_max;\n");
}

TEST(DocsE2E, TheManualsGitLsFilesChangesTheTrackedFilesOnly) {
  const std::string script = manual_commands_after(read_file(KELVREP_MANUAL), "Only the files that git tracks");
  ASSERT_NE(script.find("git ls-files -z |"), std::string::npos) << script;
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  Documented doc;
  const std::string t = doc.tree();
  test::make_dir(t + "/sub");
  write_file(t + "/a.c", "old_name();\n");
  write_file(t + "/sub/line\nend.c", "old_name\n");
  write_file(t + "/untracked.c", "old_name\n");
  const std::string git = "cd '" + t + "' && git init -q . && git add a.c 'sub/line\nend.c'";
  ASSERT_EQ(std::system(git.c_str()), 0);
  int status = -1;
  doc.run(script, status);
  EXPECT_EQ(status, 0) << doc.err();
  EXPECT_EQ(read_file(t + "/a.c"), "new_name();\n");
  EXPECT_EQ(read_file(t + "/sub/line\nend.c"), "new_name\n");
  EXPECT_EQ(read_file(t + "/untracked.c"), "old_name\n");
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
