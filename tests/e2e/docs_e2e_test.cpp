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

// Runs script, written in dir, in bash there, with the program by its name
// as the README calls it; its exit status.
int run_script(const test::TempDir& d, const std::string& dir, const std::string& script) {
  test::make_dir(d / "bin");
  EXPECT_EQ(symlink(test::kelvrep_binary(), (d / "bin/kelvrep").c_str()), 0);
  write_file(d / "script.sh", script);
  const std::string command =
      "cd '" + dir + "' && PATH='" + d / "bin" + "':\"$PATH\" bash '" + d / "script.sh" + "' > /dev/null";
  return std::system(command.c_str());
}

TEST(DocsE2E, TheReadmesPairsRunAsTheyStand) {
  const std::string script = example_after(read_file(KELVREP_README), "**Many replacements in one pass.**");
  ASSERT_NE(script.find("--pairs="), std::string::npos) << script;
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  test::TempDir d;
  test::make_dir(d / "w");
  test::make_dir(d / "w/src");
  write_file(d / "w/src/a.c", "size_t buf_len = old_name(buf_len);\n");
  write_file(d / "w/notes.md", "See buf_len.\n");
  write_file(d / "w/renames.tsv", "# old\tnew\r\nbuf_len\tbuffer_length\r\nold_name\tnew_name\r\n");
  write_file(d / "w/map.tsv", "cat\tdog\ndog\tcat\n");
  write_file(d / "w/in.txt", "cat and dog\n");
  // Only what git is told of is listed: not the tables.
  const std::string git = "cd '" + d / "w" + "' && git init -q && git add src notes.md";
  ASSERT_EQ(std::system(git.c_str()), 0);
  EXPECT_EQ(run_script(d, d / "w", script), 0) << script;
  EXPECT_EQ(read_file(d / "w/src/a.c"), "size_t buffer_length = new_name(buffer_length);\n");
  EXPECT_EQ(read_file(d / "w/out.txt"), "dog and cat\n");
  EXPECT_EQ(read_file(d / "w/notes.md"), "See buffer_length.\n");
}

TEST(DocsE2E, TheReadmesSwapAndStylesRunAsTheyStand) {
  const std::string script =
      example_after(read_file(KELVREP_README), "**Swap two strings, or rename in every style.**");
  ASSERT_NE(script.find("--swap"), std::string::npos) << script;
  test::TempDir d;
  test::make_dir(d / "w");
  test::make_dir(d / "w/lib");
  write_file(d / "w/a.tex", "red, green and reddish\n");
  write_file(d / "w/lib/b.tex", "red\n");
  write_file(d / "w/lib/m.py", "user_id = get(userId, USER_ID, 'User Id', UserId, 'user id')\n");
  EXPECT_EQ(run_script(d, d / "w", script), 0) << script;
  EXPECT_EQ(read_file(d / "w/a.tex"), "green, red and greendish\n");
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

}  // namespace
