// The README's examples, run as they stand there: read from the file, so
// that the text and what is tested cannot drift apart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/doc_commands.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// The indented block that first follows the paragraph beginning with
// lead, without its indent.
std::string example_after(const std::string& text, const std::string& lead) {
  // The lead has to begin a line, hence the newline in front of it; a lead on the very first line
  // of text would not match. A missing lead gives an empty string, which the callers' comparisons
  // then turn into a failed test.
  std::size_t at = text.find("\n" + lead);
  if (at == std::string::npos) return {};
  std::string block;
  bool in_block = false;
  // Here at stands on the newline before the line to read next. The first step goes to the end of
  // the lead's own line, so that line is skipped. A last line without a newline sets at to npos,
  // which ends the loop.
  for (at = text.find('\n', at + 1); at != std::string::npos && at + 1 < text.size();) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    // Exactly four blanks are cut and deeper indentation stays, which the nested lines of a Python
    // example need: eight blanks before print leave four. Lines before the block that are not
    // indented are passed over.
    if (line.rfind("    ", 0) == 0) {
      block += line.substr(4) + "\n";
      in_block = true;
    } else if (in_block) {
      // The first line without the indent ends the block, and an empty line counts as one. An
      // example with an empty line in it would come back cut short there.
      break;
    }
  }
  return block;
}

// The documented commands of the tests below that build a tree of their
// own for them, by test, each as the documents show it.
const std::map<std::string, std::vector<std::string>>& own_commands() {
  // Built on the first call and shared after that. The strings have to equal the documents' text
  // character for character, as posix_commands() hands them to the test that compares them with
  // what the documents show.
  static const std::map<std::string, std::vector<std::string>> commands = {
      {"backup and undo",
       {"kelvrep --backup=simple --suffix=.orig --list --null -s '*.txt' colour color > changed.lst",
        "xargs -0 -I{} mv -f -- {}.orig {} < changed.lst"}},
      {"json", {R"cmd(kelvrep --json --keep-going -s '*.txt' colour color | python3 -c '
import json, sys
for o in map(json.loads, sys.stdin):
    if o["type"] == "file" and o["result"] == "failed":
        print(o["path"], "-", o["message"])')cmd"}},
      {"look first", {"kelvrep --dry-run --list -s '*.c' buf_len buffer_length"}},
      {"diff to patch", {"kelvrep --diff -s '*.c' buf_len buffer_length | patch -p1"}},
      {"git ls-files", {"git ls-files -z | kelvrep --files0-from=- old_name new_name"}},
      {"pairs",
       {"kelvrep --pairs=renames.tsv -s '*.c'", "kelvrep -p --pairs=map.tsv < in.txt > out.txt",
        "git ls-files -z | kelvrep --files0-from=- --pairs=renames.tsv"}},
      {"swap and styles", {"kelvrep --swap '*.tex' red green", "kelvrep --styles -s '*.py' 'user id' 'account key'"}},
      {"several kinds",
       {"kelvrep -s '*.txt' --include='*.md' --include='*.bat' --exclude-dir=node_modules \"x'0d0a'\" \"x'0a'\""}},
  };
  return commands;
}

// Those commands as a script, one a line.
std::string script_of(const std::string& test) {
  std::string script;
  // The newline after each command makes the result equal to what example_after() cuts from the
  // README, which also ends its last line with one. at() throws on a key that is not in the table,
  // so a misspelt name cannot pass as an empty script.
  for (const std::string& command : own_commands().at(test)) script += command + "\n";
  return script;
}

// The check goes one way, from the help to the README: a table row for an option that the help
// does not have goes unnoticed here.
TEST(DocsE2E, TheReadmesUsageTableHasARowForEveryOptionOfTheHelp) {
  const test::RunResult help = test::run_kelvrep({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string readme = read_file(KELVREP_README);
  std::size_t options = 0;
  // Each option line of the help: two blanks, the option, its value.
  for (std::size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = help.out.substr(at, end - at);
    if (line.rfind("  -", 0) != 0) continue;
    // For a line "  -q  text" the next blank is at 4, so two characters are taken from 2 on: "-q".
    // With no blank after the option, find gives npos and the count is still large enough to take
    // the rest of the line.
    const std::string option = line.substr(2, line.find(' ', 2) - 2);
    ++options;
    // The newline and the bars tie the match to the first cell of a table row, so that an option
    // named in running text, or one that merely begins with the same letters, does not count.
    EXPECT_NE(readme.find("\n| `" + option + "` |"), std::string::npos) << option;
  }
  // Without this, a help laid out in another way would match no line above and the test would pass
  // with nothing compared.
  EXPECT_GT(options, 0u) << help.out;
}

// Both shells get the same script on a fresh directory of their own, so what one run leaves cannot
// help or hurt the other.
TEST(DocsE2E, TheReadmesBackupAndUndoLeaveTheTreeAsItWasInBashAndDash) {
  const std::string script = script_of("backup and undo");
  ASSERT_NE(script.find("kelvrep "), std::string::npos) << script;
  for (const char* shell : {"bash", "dash"}) {
    test::TempDir d;
    // The program by its name, as the README calls it.
    test::make_dir(d / "bin");
    ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
    test::make_dir(d / "t");
    test::make_dir(d / "t/sub");
    write_file(d / "t/a.txt", "the colour of it\n");
    // This name begins with a dash and holds a blank, and the next one holds a newline. A list
    // split at line ends would break the second in two, and a bare leading dash could be read as
    // an option: the --null list, xargs -0 and the -- given to mv are there for such names.
    write_file(d / "t/-dash ~x.txt", "colour\n", 0600);
    write_file(d / "t/sub/new\nline.txt", "colours\n");
    write_file(d / "t/sub/plain.txt", "nothing to change\n");
    // Somebody else's backups, which the undo must leave alone.
    write_file(d / "t/notes~", "colour, an editor's\n");
    write_file(d / "t/sub/b.txt.orig~", "colour\n");
    // These ten have no final newline, so the comparison of the trees would also show one that was
    // added on the way.
    for (int i = 0; i < 10; ++i)
      write_file(d / ("t/sub/f" + std::to_string(i) + ".txt"), "colour " + std::to_string(i));
    const auto before = test::contents_below(d / "t");
    write_file(d / "undo.sh", script);
    // The / binds tighter than the +, so d / "t" is a whole path before it is joined in. The bin
    // directory comes first in PATH, which makes the plain name kelvrep find the link made above.
    // The script lies beside t, not in it, and so stays out of the compared tree.
    const std::string command = "cd '" + d / "t" + "' && PATH='" + d / "bin" + "':\"$PATH\" " + shell + " ../undo.sh";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << shell << "\n" << script;
    auto after = test::contents_below(d / "t");
    // What the run changed, and only that, is listed.
    ASSERT_EQ(after.count("changed.lst"), 1u) << shell;
    // The list holds one NUL after each name: a.txt, the dash name, the newline name and f0 to f9
    // make 3 + 10 = 13. plain.txt has no match, and the two names ending in ~ do not fit *.txt.
    // The assertion before this is needed because operator[] would add an empty entry for a
    // missing list.
    EXPECT_EQ(std::count(after["changed.lst"].begin(), after["changed.lst"].end(), '\0'), 13) << shell;
    // The script's own redirection makes changed.lst inside t, and the undo does not take it away.
    // It has to go before the comparison, which asks for equal trees.
    after.erase("changed.lst");
    EXPECT_EQ(after, before) << shell;
  }
}

TEST(DocsE2E, TheReadmesJsonExampleNamesTheFilesThatFailed) {
  const std::string script = script_of("json");
  ASSERT_NE(script.find("kelvrep --json"), std::string::npos) << script;
  // An empty Python program serves as the probe: its status is 0 just when python3 can be started.
  // The skip comes after the script has been checked, so a changed table entry is noticed without
  // Python too.
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs python3";
  test::TempDir d;
  test::make_dir(d / "bin");
  ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  test::make_dir(d / "t");
  test::make_dir(d / "t/sub");
  write_file(d / "t/a.txt", "the colour of it\n");
  // The missing write bits make this the one file that fails. It has to hold a match, since a file
  // with nothing to change, such as plain.txt, appears in neither expected output.
  write_file(d / "t/sub/ro.txt", "colour\n", 0444);
  write_file(d / "t/sub/plain.txt", "nothing to change\n");
  write_file(d / "json.sh", script);
  const std::string command =
      "cd '" + d / "t" + "' && PATH='" + d / "bin" + "':\"$PATH\" bash ../json.sh > ../out.txt 2> ../err.txt";
  // The status is 0 although one file fails: a pipeline's status is that of its last command, here
  // python3, and the script sets no pipefail.
  EXPECT_EQ(std::system(command.c_str()), 0) << script;
  // The same message arrives twice by different ways: in the JSON records on standard output, from
  // which the Python part prints path, dash and message, and as plain text on standard error,
  // checked next.
  EXPECT_EQ(read_file(d / "out.txt"), "sub/ro.txt - Could not delete original sub/ro.txt! (the file is read-only)\n");
  EXPECT_EQ(read_file(d / "err.txt"), "Could not delete original sub/ro.txt! (the file is read-only)\n");
  // The failure of one file must not keep the other from being changed, which is what --keep-going
  // in the command asks for.
  EXPECT_EQ(read_file(d / "t/a.txt"), "the color of it\n");
}

// Runs script, written in dir, in bash there, with the program by its name
// as the README calls it; its exit status.
int run_script(const test::TempDir& d, const std::string& dir, const std::string& script) {
  // One call per TempDir: on a second one bin and the link in it would exist already, and symlink
  // fails on an existing name.
  test::make_dir(d / "bin");
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and so cannot stand in a
  // function that returns int.
  EXPECT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  write_file(d / "script.sh", script);
  const std::string command =
      "cd '" + dir + "' && PATH='" + d / "bin" + "':\"$PATH\" bash '" + d / "script.sh" + "' > /dev/null";
  // This is the value as std::system gives it, not decoded, so callers should do no more than
  // compare it with 0. The script has no set -e, so a failure before its last command shows in the
  // files checked afterwards and not here.
  return std::system(command.c_str());
}

TEST(DocsE2E, TheReadmesPairsRunAsTheyStand) {
  const std::string script = example_after(read_file(KELVREP_README), "**Many replacements in one pass.**");
  // The text in the README and the table entry have to be the same; what is run below is therefore
  // both the shown example and what the last check of the commands counts as tested.
  ASSERT_EQ(script, script_of("pairs"));
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  test::TempDir d;
  test::make_dir(d / "w");
  test::make_dir(d / "w/src");
  write_file(d / "w/src/a.c", "size_t buf_len = old_name(buf_len);\n");
  write_file(d / "w/notes.md", "See buf_len.\n");
  // The table has a # line and CR LF line ends on purpose. The expected files hold no CR, so the
  // line end must not become part of a replacement.
  write_file(d / "w/renames.tsv", "# old\tnew\r\nbuf_len\tbuffer_length\r\nold_name\tnew_name\r\n");
  write_file(d / "w/map.tsv", "cat\tdog\ndog\tcat\n");
  write_file(d / "w/in.txt", "cat and dog\n");
  // Only what git is told of is listed: not the tables.
  const std::string git = "cd '" + d / "w" + "' && git init -q && git add src notes.md";
  ASSERT_EQ(std::system(git.c_str()), 0);
  // The three commands run one after another on the same tree: the first changes the C file, the
  // second writes out.txt, the third goes over what git lists.
  EXPECT_EQ(run_script(d, d / "w", script), 0) << script;
  EXPECT_EQ(read_file(d / "w/src/a.c"), "size_t buffer_length = new_name(buffer_length);\n");
  // Both pairs have to be applied in one pass. One after the other, "cat and dog" would first
  // become "dog and dog" and then "cat and cat".
  EXPECT_EQ(read_file(d / "w/out.txt"), "dog and cat\n");
  // The first command takes *.c and does not reach this file, so the new text here shows that the
  // third one, fed by git, has worked.
  EXPECT_EQ(read_file(d / "w/notes.md"), "See buffer_length.\n");
}

TEST(DocsE2E, TheReadmesSwapAndStylesRunAsTheyStand) {
  const std::string script =
      example_after(read_file(KELVREP_README), "**Swap two strings, or rename in every style.**");
  ASSERT_EQ(script, script_of("swap and styles"));
  test::TempDir d;
  test::make_dir(d / "w");
  test::make_dir(d / "w/lib");
  write_file(d / "w/a.tex", "red, green and reddish\n");
  write_file(d / "w/lib/b.tex", "red\n");
  // One name in six styles: snake, camel, capitals, title words, Pascal and plain words. The
  // command gives just the plain form 'user id', and each style has to come out in its own form of
  // 'account key'.
  write_file(d / "w/lib/m.py", "user_id = get(userId, USER_ID, 'User Id', UserId, 'user id')\n");
  EXPECT_EQ(run_script(d, d / "w", script), 0) << script;
  // The swap works on parts of words too, as no --word is given: "reddish" becomes "greendish".
  // Had red been replaced first and green after it, both would have ended as red.
  EXPECT_EQ(read_file(d / "w/a.tex"), "green, red and greendish\n");
  // The swap command has no -s, so a file in a subdirectory stays as it is even though its name
  // fits *.tex.
  EXPECT_EQ(read_file(d / "w/lib/b.tex"), "red\n");
  EXPECT_EQ(read_file(d / "w/lib/m.py"),
            "account_key = get(accountKey, ACCOUNT_KEY, 'Account Key', AccountKey, 'account key')\n");
}

// The manual's POSIX text of the same example: the lines of the .el block
// that follows lead, unescaped as groff shows them.
std::string manual_example_after(const std::string& text, const std::string& lead) {
  std::size_t at = text.find(lead);
  if (at == std::string::npos) return {};
  at = text.find("\n.el \\{\\\n", at);
  if (at == std::string::npos) return {};
  // The match starts at the newline before .el, so the next newline ends the .el line itself and
  // the block begins one past it.
  at = text.find('\n', at + 1) + 1;
  const std::size_t end = text.find("\n.\\}", at);
  // The + 1 keeps the newline that ends the last line, so that the result can equal the block from
  // example_after(), which ends in one as well. Without a closing line the rest of the text is
  // taken.
  std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  // The first pair is spelled out with its type because the element type of the list is deduced
  // from it; the plain braces after it are then converted.
  for (const auto& [escape, shown] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
    // The search goes on behind the text just put in, so a replacement is not looked at again and
    // the loop moves forward.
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
  // Five is the length of the marker just found: two newlines and the three characters of .nf. The
  // block starts on the line after it.
  at += 5;
  const std::size_t end = text.find("\n.fi", at);
  std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  // The backslash has to come last. A source of \e- shows as \-, but if \e were replaced first,
  // the resulting \- would be taken for an escaped dash and lose its backslash.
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
  // The helpers give an empty string when they do not find the lead. Without this check, texts
  // missing from both documents would compare as equal.
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(manual_example_after(manual, "With simple backups and a suffix"), readme);
  EXPECT_EQ(manual_commands_after(manual, "Keep the old content of each changed file as"), readme);
}

// A directory for a run of a documented command: the program by its name
// in bin/, the files in t/.
class Documented {
 public:
  // Failures here are EXPECTs, as an ASSERT cannot be used in a constructor. The test then runs on
  // and fails again at its own checks.
  Documented() {
    test::make_dir(d_ / "bin");
    EXPECT_EQ(symlink(test::kelvrep_binary(), (d_ / "bin/kelvrep").c_str()), 0);
    test::make_dir(d_ / "t");
  }
  std::string tree() const { return d_ / "t"; }
  // A program of the commands' own, as a script in bin/.
  void add_tool(const std::string& name, const std::string& script) const {
    // The script needs its execute bits, as the shell starts it by name. Since bin comes first in
    // PATH, a tool given here wins over a program of the same name on the system.
    write_file(d_ / ("bin/" + name), script, 0755);
  }
  // Runs the script with sh in t/, input on its standard input; its
  // standard output.
  std::string run(const std::string& script, int& status, const std::string& input = {}) const {
    // The script, its input and both outputs lie beside t/, so a listing of tree() shows just what
    // the commands themselves left. A further run overwrites them, and err() therefore belongs to
    // the latest run.
    write_file(d_ / "cmd.sh", script);
    write_file(d_ / "in", input);
    const std::string command =
        "cd '" + tree() + "' && PATH='" + d_ / "bin" + "':\"$PATH\" sh ../cmd.sh < ../in > ../out 2> ../err";
    const int raw = std::system(command.c_str());
    // A shell ended by a signal has no exit status and gives -1, which no test expects, so it
    // cannot be mistaken for a normal end.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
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
  // buf_len_max contains buf_len, so a run without --word turns it into buffer_length_max. The
  // blank in the name puts it to the test in file lists and in the header lines of a diff.
  write_file(t + "/lib/a b.c", "size_t buf_len;\nsize_t buf_len_max;\n");
  write_file(t + "/lib/c.c", "nothing here\n");
  write_file(t + "/notes.txt", "buf_len\n");
}

TEST(DocsE2E, TheManualsLookFirstListsTheFilesAndChangesNothing) {
  const std::string script = script_of("look first");
  ASSERT_NE(script.find("kelvrep --dry-run --list"), std::string::npos) << script;
  Documented doc;
  write_sources(doc.tree());
  const auto before = test::contents_below(doc.tree());
  int status = -1;
  std::string listed = doc.run(script, status);
  EXPECT_EQ(status, 0) << doc.err();
  // In the walk's order: sorted here.
  std::vector<std::string> paths;
  // Splitting at newlines is sound here because no name that write_sources() makes holds one. Text
  // after the last newline would be left out.
  for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos; at = end + 1)
    paths.push_back(listed.substr(at, end - at));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"lib/a b.c", "src/main.c"})) << listed;
  EXPECT_EQ(test::contents_below(doc.tree()), before);
}

TEST(DocsE2E, TheManualsDiffAppliedByPatchMakesWhatTheRunMakes) {
  const std::string script = script_of("diff to patch");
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
  // This command is written out here and not in own_commands(), since the documents do not show it
  // and the table may hold just what they do.
  direct.run("kelvrep -q -s '*.c' buf_len buffer_length\n", status);
  ASSERT_EQ(status, 0) << direct.err();
  // Comparing whole trees also brings out files that patch would leave behind, such as a .orig or
  // a .rej.
  EXPECT_EQ(test::contents_below(doc.tree()), test::contents_below(direct.tree()));
  // Two trees left unchanged would be equal as well; the literal text shows that the replacement
  // has really taken place.
  EXPECT_EQ(read_file(doc.tree() + "/lib/a b.c"), "size_t buffer_length;\nsize_t buffer_length_max;\n");
}

TEST(DocsE2E, TheManualsGitLsFilesChangesTheTrackedFilesOnly) {
  const std::string script = script_of("git ls-files");
  ASSERT_NE(script.find("git ls-files -z |"), std::string::npos) << script;
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  Documented doc;
  const std::string t = doc.tree();
  test::make_dir(t + "/sub");
  write_file(t + "/a.c", "old_name();\n");
  write_file(t + "/sub/line\nend.c", "old_name\n");
  write_file(t + "/untracked.c", "old_name\n");
  // Adding is enough, without a commit, because git ls-files lists the index. The newline inside
  // the single quotes is part of the file's name, which -z passes on unquoted and ended by a NUL.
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
  // The way back from manual_example_after() for dashes and quotes: -s '*.md' becomes \-s
  // \(aq*.md\(aq. Backslashes are left as they are, so a line that holds one would not come out as
  // the manual writes it.
  for (const char c : line) out += c == '-' ? "\\-" : c == '\'' ? "\\(aq" : std::string(1, c);
  return out;
}

TEST(DocsE2E, TheReadmesSeveralKindsOfFileAreTheManualsAndDoWhatTheySay) {
  const std::string script = example_after(read_file(KELVREP_README), "**Several kinds of file in one run.**");
  ASSERT_EQ(script, script_of("several kinds"));
  // The newline in front and the one that ends the script make this match a whole line of the
  // manual, not a part of a longer command.
  EXPECT_NE(read_file(KELVREP_MANUAL).find("\n" + as_manual_writes(script)), std::string::npos) << script;
  test::TempDir d;
  test::make_dir(d / "bin");
  ASSERT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  const std::string dos = "one\r\ntwo\r\n";
  const char* const changed[] = {"a.txt", "b.md", "c.bat", "sub/d.md", "sub/deeper/e.txt"};
  // f.c fits none of the three patterns. The other two do fit, and stay because of --exclude-dir,
  // once at the top and once further down.
  const char* const kept[] = {"f.c", "node_modules/g.txt", "sub/node_modules/h.md"};
  const std::string t = d / "t";
  test::make_dir(t);
  // Parents stand before their children in the list, as sub has to exist when sub/deeper is made.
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

// A documented command (or a few shown one after another) run on a small
// tree, and what it must leave.
struct DocRun {
  // Also the last part of the test's name in gtest, so it has to be unique in the list and made of
  // letters, digits or underscores. The rows name their fields with designators, which C++ accepts
  // just in the order of declaration here.
  const char* name;
  std::string before = {};                        // the test's own commands that set the tree up
  // Run as one script, a line for each. The status is that of the last one: a command followed by
  // ; echo "exit status $?" ends with 0, and its failure is seen in the output.
  std::vector<std::string> commands;              // as the documents show them
  std::map<std::string, std::string> files;       // the tree in t/, by path
  std::vector<std::string> read_only = {};        // files of it without write bits
  std::map<std::string, std::string> tools = {};  // scripts in bin/, by name
  std::string input = {};                         // standard input
  // Laid over files to get the expected tree. It can add or replace a file but cannot say that one
  // has gone.
  std::map<std::string, std::string> after = {};  // the files it changes or makes; the others stay
  std::string out = {};                           // standard output: its end, after a banner
  std::string err = {};
  int status = 0;
  const char* needs = nullptr;  // a program beyond sh and kelvrep, skipped without it
};

const std::vector<DocRun>& doc_runs() {
  // A command added to the documents gets its row here, in the same words. Content with a NUL byte
  // needs its length given, as firmware.bin does with 8, or the string would end at that byte.
  // Being local to the function, the list does not depend on the order in which globals are set
  // up.
  static const std::vector<DocRun> runs = {
      {.name = "EveryTxtFileOfADirectory",
       .commands = {"kelvrep 'notes/*.txt' colour color"},
       .files = {{"notes/a.txt", "colour, colour\n"}, {"notes/b.txt", "colour\n"}, {"notes/c.md", "colour\n"}},
       .after = {{"notes/a.txt", "color, color\n"}, {"notes/b.txt", "color\n"}},
       .out = "Processing: a.txt\n\tChanged: 2\nProcessing: b.txt\n\tChanged: 1\n\n"
              "Processed 2 file(s) for a total of 3 changes.\n"},
      {.name = "AWholeTree",
       .commands = {"kelvrep -s '*.md' colour color"},
       .files = {{"a.md", "colour\n"}, {"sub/b.md", "colours\n"}, {"c.txt", "colour\n"}},
       .after = {{"a.md", "color\n"}, {"sub/b.md", "colors\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n"},
      {.name = "PipeFromAFile",
       .commands = {"kelvrep -p old new < in.txt > out.txt"},
       .files = {{"in.txt", "old and bold\n"}},
       .after = {{"out.txt", "new and bnew\n"}}},
      {.name = "CrLfToLfInBash",
       .commands = {"kelvrep 'docs/*.md' \"x'0d0a'\" \"x'0a'\""},
       .files = {{"docs/a.md", "one\r\ntwo\r\n"}, {"docs/b.txt", "one\r\n"}, {"c.md", "one\r\n"}},
       .after = {{"docs/a.md", "one\ntwo\n"}},
       .out = "Processed 1 file(s) for a total of 2 changes.\n"},
      {.name = "ATreeWithAQuotedPattern",
       .commands = {"kelvrep -s 'src/*.c' old_name new_name"},
       .files = {{"src/a.c", "old_name();\n"},
                 {"src/sub/b.c", "old_name\n"},
                 {"src/a.h", "old_name\n"},
                 {"c.c", "old_name\n"}},
       .after = {{"src/a.c", "new_name();\n"}, {"src/sub/b.c", "new_name\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n"},
      {.name = "ADirectoryWithABlank",
       .commands = {"kelvrep -s 'My Documents/*.txt' colour color"},
       .files = {{"My Documents/a.txt", "colour\n"}, {"My Documents/in/b.txt", "colour\n"}, {"c.txt", "colour\n"}},
       .after = {{"My Documents/a.txt", "color\n"}, {"My Documents/in/b.txt", "color\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n"},
      {.name = "TheFilesFindLists",
       .commands = {"find . -name '*.c' -print0 | kelvrep --files0-from=- old new"},
       .files = {{"a.c", "old\n"}, {"sub dir/b.c", "old\n"}, {"sub dir/.c.c", "old\n"}, {"d.txt", "old\n"}},
       .after = {{"a.c", "new\n"}, {"sub dir/b.c", "new\n"}, {"sub dir/.c.c", "new\n"}},
       .out = "Processed 3 file(s) for a total of 3 changes.\n",
       .needs = "find"},
      {.name = "TheFilesGitTracks",
       .before = "git init -q . && git add a.c 'sub/b c.c'",
       .commands = {"git ls-files -z | kelvrep --files0-from=- old new"},
       .files = {{"a.c", "old\n"}, {"sub/b c.c", "old\n"}, {"untracked.c", "old\n"}},
       .after = {{"a.c", "new\n"}, {"sub/b c.c", "new\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n",
       .needs = "git"},
      {.name = "ADotFile",
       .commands = {"kelvrep '.env' localhost db.internal"},
       .files = {{".env", "HOST=localhost\n"}, {"env", "HOST=localhost\n"}},
       .after = {{".env", "HOST=db.internal\n"}},
       .out = "Processed 1 file(s) for a total of 1 changes.\n"},
      {.name = "DotFilesInATree",
       .commands = {"kelvrep -s '.*rc' /usr/local /opt"},
       .files = {{".bashrc", "PATH=/usr/local/bin\n"},
                 {"sub/.vimrc", "set rtp=/usr/local/vim\n"},
                 {"sub/xrc", "/usr/local\n"},
                 {".profile", "/usr/local\n"}},
       .after = {{".bashrc", "PATH=/opt/bin\n"}, {"sub/.vimrc", "set rtp=/opt/vim\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n"},
      {.name = "WhatAFailureLooksLike",
       .commands = {"chmod a-w notes.txt", "kelvrep -q '*.txt' colour color; echo \"exit status $?\""},
       .files = {{"notes.txt", "colour\n"}},
       .out = "exit status 1\n",
       .err = "Could not delete original notes.txt! (the file is read-only)\n"},
      {.name = "ADryRunTellsTheFailure",
       .commands = {"kelvrep --dry-run -q -s '*.c' buf_len buffer_length; echo \"exit status $?\""},
       .files = {{"lib/a.c", "size_t buf_len;\n"}, {"lib/ro.c", "buf_len\n"}, {"src/main.c", "buf_len\n"}},
       .read_only = {"lib/ro.c"},
       .out = "exit status 1\n",
       .err = "Could not delete original lib/ro.c! (the file is read-only)\n"},
      {.name = "ADryRunListsTheFiles",
       .commands = {"kelvrep --dry-run --list -s '*.c' buf_len buffer_length"},
       .files = {{"lib/a.c", "size_t buf_len;\n"}, {"lib/b.c", "nothing\n"}, {"src/main.c", "buf_len\n"}},
       .out = "lib/a.c\nsrc/main.c\n"},
      {.name = "TheDiffThroughLess",
       .commands = {"kelvrep --diff -s '*.c' buf_len buffer_length | less"},
       .files =
           {{"src/main.c",
             "#include <stddef.h>\n\nvoid read_all(char* buf);\n\n/* one */\n/* two */\n/* three */\n/* four */\n\n"
             "int main(void)\n{\n  char buf[64];\n  size_t buf_len = sizeof buf;\n  read_all(buf);\n"
             "  return 0;\n}\n"},
            {"lib/a.h", "buf_len\n"}},
       .out = "--- a/src/main.c\n+++ b/src/main.c\n@@ -10,7 +10,7 @@\n int main(void)\n {\n   char buf[64];\n"
              "-  size_t buf_len = sizeof buf;\n+  size_t buffer_length = sizeof buf;\n   read_all(buf);\n"
              "   return 0;\n }\n",
       .needs = "less"},
      {.name = "AsAWholeWord",
       .commands = {"kelvrep -s --word '*.c' buf_len buffer_length"},
       .files = {{"a.c", "buf_len = buf_len_max;\n"}, {"sub/b.c", "(buf_len)\n"}, {"c.txt", "buf_len\n"}},
       .after = {{"a.c", "buffer_length = buf_len_max;\n"}, {"sub/b.c", "(buffer_length)\n"}},
       .out = "Processed 2 file(s) for a total of 2 changes.\n"},
      {.name = "ATypoInEveryCase",
       .commands = {"kelvrep -s --word --ignore-case --keep-case '*.txt' teh the"},
       .files = {{"a.txt", "teh Teh TEH tEh tehx\n"}, {"sub/b.txt", "Teh end\n"}},
       .after = {{"a.txt", "the The THE the tehx\n"}, {"sub/b.txt", "The end\n"}},
       .out = "Processed 2 file(s) for a total of 5 changes.\n"},
      {.name = "GoOnPastAFailure",
       .commands = {"kelvrep --keep-going -q -s '*.txt' colour color"},
       .files = {{"a.txt", "colour\n"}, {"sub/ro.txt", "colour\n"}, {"sub/z.txt", "colour\n"}},
       .read_only = {"sub/ro.txt"},
       .after = {{"a.txt", "color\n"}, {"sub/z.txt", "color\n"}},
       .err = "Could not delete original sub/ro.txt! (the file is read-only)\n",
       .status = 1},
      {.name = "StringsThatBeginWithADash",
       .commands = {"kelvrep -p -- -old- -new- < in.txt > out.txt"},
       .files = {{"in.txt", "a -old- b\n"}},
       .after = {{"out.txt", "a -new- b\n"}}},
      {.name = "TheBytesOfABinaryFile",
       .commands = {"kelvrep firmware.bin \"x'DEADBEEF'\" \"x'CAFEBABE'\""},
       .files = {{"firmware.bin", std::string("\x00\xde\xad\xbe\xef\x01\xde\xad", 8)}},
       .after = {{"firmware.bin", std::string("\x00\xca\xfe\xba\xbe\x01\xde\xad", 8)}},
       .out = "Processed 1 file(s) for a total of 1 changes.\n"},
      {.name = "CrLfToLfInATree",
       .commands = {"kelvrep -s '*.txt' \"x'0d0a'\" \"x'0a'\""},
       .files = {{"a.txt", "one\r\n"}, {"sub/b.txt", "\r\n\r\n"}, {"c.md", "one\r\n"}},
       .after = {{"a.txt", "one\n"}, {"sub/b.txt", "\n\n"}},
       .out = "Processed 2 file(s) for a total of 3 changes.\n"},
      {.name = "SilentlyInOneDirectory",
       .commands = {"kelvrep -q 'src/*.c' old_name new_name"},
       .files = {{"src/a.c", "old_name\n"}, {"src/sub/b.c", "old_name\n"}},
       .after = {{"src/a.c", "new_name\n"}}},
      {.name = "EveryNulByteOfAStream",
       .commands = {"producer | kelvrep -p \"x'00'\" \"x''\" | consumer"},
       .files = {},
       .tools = {{"producer", "#!/bin/sh\nprintf 'a\\000b\\000\\000c'\n"}, {"consumer", "#!/bin/sh\ncat > consumed\n"}},
       .after = {{"consumed", "abc"}}},
      {.name = "PipeModeAfterTheEndOfTheOptions",
       .commands = {"kelvrep -p -- -old- -new-"},
       .files = {},
       .input = "-old- x -old-",
       .out = "-new- x -new-"},
  };
  return runs;
}

// A failure names the run by its name.
void PrintTo(const DocRun& run, std::ostream* os) { *os << run.name; }

// The fixture has no state: each run makes its own Documented, so the rows cannot affect one
// another.
class DocumentedRun : public testing::TestWithParam<DocRun> {};

TEST_P(DocumentedRun, DoesWhatTheDocumentsSay) {
  const DocRun& run = GetParam();
  // The null check has to come first, as a std::string cannot be made from a null pointer. The
  // name goes to the shell unquoted and must be a plain word.
  if (run.needs != nullptr && std::system(("command -v " + std::string(run.needs) + " > /dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs " << run.needs;
  }
  Documented doc;
  for (const auto& [path, content] : run.files) {
    const std::string full = doc.tree() + "/" + path;
    // Makes the directories above the file from the top down: for src/sub/b.c first src, then
    // src/sub. The search starts behind the slash after t, which exists already, and directories
    // shared with an earlier file are passed over.
    for (std::size_t sep = full.find('/', doc.tree().size() + 1); sep != std::string::npos;
         sep = full.find('/', sep + 1)) {
      if (!test::exists(full.substr(0, sep))) test::make_dir(full.substr(0, sep));
    }
    write_file(full, content);
  }
  // The write bits go once all the files are in place, and before the commands run.
  for (const std::string& path : run.read_only) ASSERT_EQ(chmod((doc.tree() + "/" + path).c_str(), 0444), 0);
  for (const auto& [name, script] : run.tools) doc.add_tool(name, script);
  // A set-up that fails ends the script with 99, a status that no row expects, so it is not taken
  // for a result of the documented command.
  std::string script = run.before.empty() ? std::string() : run.before + " || exit 99\n";
  for (const std::string& command : run.commands) script += command + "\n";
  int status = -1;
  const std::string out = doc.run(script, status, run.input);
  EXPECT_EQ(status, run.status) << doc.err();
  // A report without -q: the documents show what comes after its banner.
  const bool banner = out.rfind("\xe2\x95\x94", 0) == 0;
  if (banner) {
    EXPECT_GE(out.size(), run.out.size());
    // With 100 bytes of output and 40 expected, the part from 60 on is compared. The min covers an
    // output shorter than expected: the subtraction would otherwise wrap around and substr would
    // throw.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), run.out.size())), run.out) << out;
    // An empty text matches the end of whatever was printed, so a row whose command prints a
    // report has to say how it ends.
    EXPECT_FALSE(run.out.empty()) << out;
  } else {
    EXPECT_EQ(out, run.out);
  }
  EXPECT_EQ(doc.err(), run.err);
  // Starts from the files as written, so one that after does not name has to be unchanged, and a
  // stray new file makes the trees differ.
  auto expected = run.files;
  for (const auto& [path, content] : run.after) expected[path] = content;
  auto found = test::contents_below(doc.tree());
  // What git init and git add put into .git/ is not the documented command's doing, and is dropped
  // before the comparison.
  std::erase_if(found, [](const auto& entry) { return entry.first.rfind(".git/", 0) == 0; });
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(DocsE2E, DocumentedRun, testing::ValuesIn(doc_runs()),
                         [](const testing::TestParamInfo<DocRun>& run) { return std::string(run.param.name); });

// A live pipeline, which never ends by itself: what tail -f passes on
// comes out while it runs.
struct LiveRun {
  // Has to equal the documents' text, as posix_commands() counts it among the tested commands. The
  // log is the file its tail follows, relative to t/.
  const char* command;
  const char* log;
  const char* find;
  const char* replacement;
};
const LiveRun LIVE_RUNS[] = {
    {"tail -f app.log | kelvrep -p secret XXXXXX", "app.log", "secret", "XXXXXX"},
    {"tail -f log | kelvrep -p old new", "log", "old", "new"},
};

// Waits up to 30 seconds for the file to hold what is expected; what it holds.
std::string wait_for(const std::string& path, const std::string& expected) {
  std::string got;
  // 300 rounds of 100000 microseconds make the 30 seconds. A file that does not exist yet counts
  // as empty. The last content read is returned even when it is wrong, so that the caller's
  // comparison can show it.
  for (int i = 0; i < 300 && (got = test::exists(path) ? read_file(path) : "") != expected; ++i) usleep(100000);
  return got;
}

TEST(DocsE2E, ALivePipelineFollowsItsInput) {
  if (std::system("command -v setsid > /dev/null") != 0) GTEST_SKIP() << "needs setsid";
  for (const LiveRun& live : LIVE_RUNS) {
    Documented doc;
    const std::string log = doc.tree() + "/" + live.log;
    const std::string top = doc.tree() + "/..";
    // The log has to be there with its first line before the pipeline starts, as tail reads it at
    // once.
    write_file(log, std::string("one ") + live.find + "\n");
    write_file(top + "/cmd.sh", std::string(live.command) + "\n");
    // In a session of its own, so that the whole pipeline can be ended.
    const std::string start = "cd '" + doc.tree() + "' && { PATH='" + top + "/bin':\"$PATH\" setsid sh ../cmd.sh " +
                              "> ../out 2> ../err < /dev/null & echo $! > ../pid; }";
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Ended however the test ends.
    struct Session {
      pid_t group;
      // A negative number sends the signal to the whole group: the shell, tail and kelvrep. The
      // object is declared after doc and so destroyed before it, which ends the processes before
      // their directory is given up.
      ~Session() { kill(-group, SIGTERM); }
    } const session{std::stoi(read_file(top + "/pid"))};
    const std::string first = std::string("one ") + live.replacement + "\n";
    // The input has not ended at this point. A program that held its output back until the end
    // would leave the file empty and run into the time limit.
    EXPECT_EQ(wait_for(top + "/out", first), first) << live.command;
    // The stream is a temporary, closed at the end of the statement, so the line is in the file
    // before the wait begins. It is appended, because tail follows the growth of the file.
    std::ofstream(log, std::ios::app) << "two " << live.find << "\n";
    const std::string both = first + "two " + live.replacement + "\n";
    EXPECT_EQ(wait_for(top + "/out", both), both) << live.command;
    EXPECT_EQ(read_file(top + "/err"), "") << live.command;
  }
}

// What the documents show that is no command to run.
const std::map<std::string, std::string> NOT_COMMANDS = {
    {"kelvrep [-?] [-p] [-q] [-s] [--] filespec find replacement", "the synopsis"},
    {"kelvrep --help | --version", "the synopsis"},
    {"kelvrep [-p] [-q] [-s] --pairs=FILE [filespec]", "the synopsis"},
};

// Every command the tests here run as the documents show it.
std::set<std::string> posix_commands() {
  std::set<std::string> commands;
  // Just the commands field counts. What a row's before or tools hold is the test's own and need
  // not be shown in a document.
  for (const DocRun& run : doc_runs()) commands.insert(run.commands.begin(), run.commands.end());
  for (const auto& [test, own] : own_commands()) commands.insert(own.begin(), own.end());
  for (const LiveRun& live : LIVE_RUNS) commands.insert(live.command);
  return commands;
}

// Every command tests/windows/docs.sh runs in cmd.exe under wine: the
// here-documents it gives its run_in_cmd.
std::set<std::string> windows_commands() {
  std::set<std::string> commands;
  const std::string script = read_file(KELVREP_WINDOWS_DOCS);
  const std::string opening = "<<'COMMAND'\n";
  for (std::size_t at = script.find(opening); at != std::string::npos; at = script.find(opening, at)) {
    at += opening.size();
    // Goes back to the start of the line on which the here-document opens. On the first line of
    // the script rfind gives npos, and adding 1 makes that 0.
    const std::size_t line = script.rfind('\n', at - opening.size()) + 1;
    const std::size_t word = script.find_first_not_of(' ', line);
    // Eleven is the length of "run_in_cmd " with its blank. A here-document given to something
    // else is skipped, and the search goes on from its first line.
    if (script.compare(word, 11, "run_in_cmd ") != 0) continue;
    const std::size_t end = script.find("\nCOMMAND\n", at);
    if (end == std::string::npos) break;
    // Taken without its last newline, so that it can be equal to a command's text as the documents
    // give it.
    commands.insert(script.substr(at, end - at));
  }
  return commands;
}

TEST(DocsE2E, EveryCommandTheDocumentsShowIsRunByATest) {
  const std::set<std::string> posix = posix_commands();
  const std::set<std::string> windows = windows_commands();
  // An empty set points to a script whose form no longer fits the search; this names the file
  // once, ahead of the complaints about single commands.
  EXPECT_FALSE(windows.empty()) << KELVREP_WINDOWS_DOCS;
  const char* const here = "tests/e2e/docs_e2e_test.cpp (a row of doc_runs(), or a test of its own)";
  const char* const there =
      "tests/windows/docs.sh (a run_in_cmd <<'COMMAND' here-document and the checks of its effect)";
  std::set<std::string> shown;
  auto check = [&](const char* document, const test::DocCommand& c) {
    // Noted before the early return, so that shown holds whatever the extractors found, including
    // commands that do not run kelvrep. The loop at the end relies on that.
    shown.insert(c.text);
    if (!test::runs_kelvrep(c.text) || NOT_COMMANDS.count(c.text) != 0) return;
    const bool on_posix = posix.count(c.text) != 0;
    const bool on_windows = windows.count(c.text) != 0;
    const std::string command = document + std::string(":") + std::to_string(c.line) + ": " + c.text;
    switch (c.shown_in) {
      case test::DocText::ANY:
        if (std::string(document) == "README.md") {
          // A README command may belong to one system without saying so, and a test on either one
          // is enough. The manual marks its texts by system, so an unmarked command there needs
          // both.
          if (!on_posix && !on_windows)
            ADD_FAILURE() << command << "\nis run by no test: add one to " << here << ", or for a Windows command to "
                          << there;
          break;
        }
        // In the manual for every system: run on both.
        if (!on_posix) ADD_FAILURE() << command << "\nis run by no test: add one to " << here;
        if (!on_windows)
          ADD_FAILURE() << command << "\nin the Windows text too, is run by no test there: add one to " << there;
        break;
      case test::DocText::POSIX:
        if (!on_posix) ADD_FAILURE() << command << "\nis run by no test: add one to " << here;
        break;
      case test::DocText::WINDOWS:
        if (!on_windows) ADD_FAILURE() << command << "\nin the Windows text, is run by no test: add one to " << there;
        break;
    }
  };
  for (const test::DocCommand& c : test::readme_commands(read_file(KELVREP_README))) check("README.md", c);
  for (const test::DocCommand& c : test::manual_commands(read_file(KELVREP_MANUAL))) check("docs/kelvrep.1", c);
  // And no test claims a command that the documents no longer show.
  for (const std::set<std::string>* tested : {&posix, &windows}) {
    for (const std::string& command : *tested) {
      if (shown.count(command) == 0) {
        ADD_FAILURE() << command << "\nis run as documented, but neither README.md nor docs/kelvrep.1 shows it: "
                      << "run what they show instead";
      }
    }
  }
}

// What the extractor takes from small documents.
TEST(DocsE2E, TheCommandsOfADocumentAreFoundAsAShellReadsThem) {
  using test::DocText;
  struct Case {
    const char* text;
    bool manual;
    std::vector<std::pair<std::string, DocText>> commands;
  };
  // The cases fix the reading rules. A # comment is dropped but a # inside quotes stays; in a
  // block with $ prompts the other lines are output; a quoted string may run over lines; a code
  // span broken by a newline is joined with a blank; indented lines straight after text are no
  // block.
  const Case cases[] = {
      {"Text:\n\n    kelvrep a b c\n    x | kelvrep -p a b   # a comment\n\nMore.\n",
       false,
       {{"kelvrep a b c", DocText::ANY}, {"x | kelvrep -p a b", DocText::ANY}}},
      {"Text:\n\n    $ kelvrep '*.c' a b; echo \"# $?\"\n    Processing: a.c\n    $ ls\n",
       false,
       {{"kelvrep '*.c' a b; echo \"# $?\"", DocText::ANY}, {"ls", DocText::ANY}}},
      {"Text:\n\n    kelvrep -p a b | python3 -c '\n    import sys\n        print(1)'\n    next\n",
       false,
       {{"kelvrep -p a b | python3 -c '\nimport sys\n    print(1)'", DocText::ANY}, {"next", DocText::ANY}}},
      {"Run `kelvrep -s\n'*.md' a b` or `-q`.\nStill text:\n    kelvrep not a block\n",
       false,
       {{"kelvrep -s '*.md' a b", DocText::ANY}, {"-q", DocText::ANY}}},
      {"```\nkelvrep x y z\n```\n", false, {{"kelvrep x y z", DocText::ANY}}},
      {".nf\nkelvrep \\-s \\(aq*.txt\\(aq \"x\\(aq0a\\(aq\" y\n.fi\n",
       true,
       {{"kelvrep -s '*.txt' \"x'0a'\" y", DocText::ANY}}},
      {".ie \\n[windows] \\{\\\n.nf\nkelvrep D:\\e*.c a b\n.fi\n.\\}\n.el \\{\\\n.nf\nkelvrep \\(aq*.c\\(aq a b\n"
       ".fi\n.\\}\n.if !\\n[windows] \\{\\\nsuch as\n.B \"tail \\-f log | kelvrep \\-p a b\"\n.\\}\n.BR \\-q , \"x "
       "y\"\n",
       true,
       {{"kelvrep D:\\*.c a b", DocText::WINDOWS},
        {"kelvrep '*.c' a b", DocText::POSIX},
        {"tail -f log | kelvrep -p a b", DocText::POSIX},
        {"x y", DocText::ANY}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, DocText>> found;
    // The order counts as well as the text: the lists are compared as a whole, so a command found
    // twice or out of place fails the case.
    for (const test::DocCommand& command : c.manual ? test::manual_commands(c.text) : test::readme_commands(c.text))
      found.emplace_back(command.text, command.shown_in);
    EXPECT_EQ(found, c.commands) << c.text;
  }
  EXPECT_TRUE(test::runs_kelvrep("find . -print0 | kelvrep --files0-from=- a b"));
  EXPECT_TRUE(test::runs_kelvrep("chmod a-w x; kelvrep -q '*' a b"));
  // A path in front of the name does not count as running kelvrep, nor does the name inside a
  // quoted argument or a message that begins with "kelvrep:". Such lines need no test of their
  // own.
  EXPECT_FALSE(test::runs_kelvrep("./build/kelvrep '-?'"));
  EXPECT_FALSE(test::runs_kelvrep("echo 'a | kelvrep b c'"));
  EXPECT_FALSE(test::runs_kelvrep("kelvrep: the search string is empty"));
}

}  // namespace
