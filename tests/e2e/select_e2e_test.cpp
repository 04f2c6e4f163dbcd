// --include, --exclude and --exclude-dir: which files a run takes, and
// which directories a tree enters, by their names.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline/texts.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

using test::read_file;

// Several kinds of file in several directories, hidden ones too, and a
// name used for directories at two depths.
const char* const NAMES[] = {
    "top.txt",
    "top.md",
    "run.bat",
    "notes.c",
    ".hidden.txt",
    ".rc",
    "a/one.txt",
    "a/one.md",
    "a/keep.c",
    "a/b/two.txt",
    "a/b/two.md",
    "node_modules/x/three.txt",
    "node_modules/x/three.md",
    "c/node_modules/four.txt",
    "build/five.txt",
};

void make_tree(const std::string& top) {
  test::Tree t;
  for (const char* name : NAMES) t.add(name, "an old one");
  t.write(top);
}

// The lines of a --list, as one string: "a, b".
std::string listed(const std::string& out) {
  std::istringstream lines(out);
  std::string all;
  for (std::string line; std::getline(lines, line);) all += (all.empty() ? "" : ", ") + line;
  return all;
}

struct SelectCase {
  std::vector<std::string> args;  // before the strings
  std::string want;               // the files changed, in the run's order
};

class SelectE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, SelectE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(SelectE2E, TakesTheNamesTheOptionsSay) {
  const SelectCase cases[] = {
      {{"-s", "*.txt"},
       "a/b/two.txt, a/one.txt, build/five.txt, c/node_modules/four.txt, node_modules/x/three.txt, top.txt"},
      // Besides the pattern's, in the same order.
      {{"-s", "*.txt", "--include=*.md", "--include", "*.bat"},
       "a/b/two.md, a/b/two.txt, a/one.md, a/one.txt, build/five.txt, c/node_modules/four.txt, "
       "node_modules/x/three.md, node_modules/x/three.txt, run.bat, top.md, top.txt"},
      {{"-s", "*", "--exclude=*.c", "--exclude", "*.txt"},
       "a/b/two.md, a/one.md, node_modules/x/three.md, run.bat, top.md"},
      // An exclude wins over the pattern and an include.
      {{"-s", "*.txt", "--include=*.md", "--exclude=one.*", "--exclude=t*"}, "build/five.txt, c/node_modules/four.txt"},
      // A directory of that name at any depth, and all below it.
      {{"-s", "*.txt", "--exclude-dir=node_modules"}, "a/b/two.txt, a/one.txt, build/five.txt, top.txt"},
      {{"-s", "*.txt", "--exclude-dir", "b*", "--exclude-dir=x"}, "a/one.txt, c/node_modules/four.txt, top.txt"},
      {{"-s", "*", "--exclude-dir=*"}, "notes.c, run.bat, top.md, top.txt"},
      // The top is the file specification's: entered whatever its name.
      {{"-s", "a/*.txt", "--exclude-dir=a"}, "a/b/two.txt, a/one.txt"},
      {{"*.txt", "--include=*.md"}, "top.md, top.txt"},
      // Hidden files only for an include that begins with a dot, as for
      // the pattern.
      {{"*.txt", "--include=*rc"}, "top.txt"},
      {{"*.txt", "--include=.*"}, ".hidden.txt, .rc, top.txt"},
      {{"-s", "a/*.md", "--exclude=*"}, ""},
  };
  for (const SelectCase& c : cases) {
    for (const bool dry : {true, false}) {
      test::TempDir d;
      make_tree(d / "t");
      const std::map<std::string, std::string> before = test::read_tree(d / "t");
      std::vector<std::string> args = {"--list"};
      if (dry) args.emplace_back("--dry-run");
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"old", "new"});
      const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "t", .workers = GetParam()});
      const std::string what = testing::PrintToString(args);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(listed(r.out), c.want) << what;
      // Exactly the files listed changed, and only in a real run.
      std::map<std::string, std::string> want = before;
      if (!dry && !c.want.empty()) {
        std::istringstream names(c.want);
        for (std::string name; std::getline(names, name, ',');) {
          if (name.front() == ' ') name.erase(0, 1);
          want[name] = "644:an new one";
        }
      }
      EXPECT_EQ(test::read_tree(d / "t"), want) << what;
    }
  }
}

TEST_P(SelectE2E, AnExcludedDirectoryIsNeverOpened) {
  // Every call that touches it fails: without the option the run stops
  // there; with it nothing is told and everything else is done.
  const std::string fault = "openat:0:EIO:skipped;opendir:0:EIO:skipped;open:0:EIO:skipped;stat:0:EIO:skipped";
  for (const bool excluded : {false, true}) {
    test::TempDir d;
    test::Tree{{"a.txt", "old"}, {"skipped/b.txt", "old"}, {"skipped/deep/c.txt", "old"}, {"z/d.txt", "old"}}.write(
        d / "t");
    std::vector<std::string> args = {"-q", "-s", "*.txt", "old", "new"};
    if (excluded) args.insert(args.begin(), "--exclude-dir=skip*");
    const test::RunResult r =
        test::run_kelvrep(args, {.cwd = d / "t", .env = test::fault_env(fault), .workers = GetParam()});
    if (!excluded) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("skipped"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(d / "t/a.txt"), "new");
    EXPECT_EQ(read_file(d / "t/z/d.txt"), "new");
    EXPECT_EQ(read_file(d / "t/skipped/b.txt"), "old");
  }
}

TEST_P(SelectE2E, ABackupIsNeverTakenInTheRunThatMadeIt) {
  // "*~" takes the backups' names, but only those there before the run:
  // a backup made is never changed again, nor backed up itself; a file
  // left out gets none.
  test::TempDir d;
  test::Tree{
      {"a.txt", "old"}, {"sub/b.txt", "old"}, {"sub/deeper/c.txt", "old"}, {"gone.txt~", "old"}, {"out.txt", "old"}}
      .write(d / "t");
  const test::RunResult r =
      test::run_kelvrep({"-q", "-s", "--backup=simple", "--include=*~", "--exclude=out.*", "*.txt", "old", "new"},
                        {.cwd = d / "t", .workers = GetParam()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::map<std::string, std::string> want = {
      {"a.txt", "644:new"},      {"a.txt~", "644:old"},           {"gone.txt~", "644:new"},
      {"gone.txt~~", "644:old"}, {"out.txt", "644:old"},          {"sub/b.txt", "644:new"},
      {"sub/b.txt~", "644:old"}, {"sub/deeper/c.txt", "644:new"}, {"sub/deeper/c.txt~", "644:old"},
  };
  EXPECT_EQ(test::read_tree(d / "t"), want);
}

// '|' stands for NUL.
std::string nul(std::string s) {
  for (char& c : s) {
    if (c == '|') c = '\0';
  }
  return s;
}

TEST(SelectE2E, AListIsFilteredByItsNamesAndTheirDirectories) {
  const std::string list = nul("top.txt|./a/b/two.md|a/one.md|node_modules/x/three.md|top.md|.hidden.txt|a/keep.c|") +
                           "c/node_modules/../node_modules/four.txt";
  const SelectCase cases[] = {
      {{},
       "top.txt, ./a/b/two.md, a/one.md, node_modules/x/three.md, top.md, .hidden.txt, a/keep.c, "
       "c/node_modules/../node_modules/four.txt"},
      // An include alone says which; hidden names are names like any other.
      {{"--include=*.md", "--include=*.txt"},
       "top.txt, ./a/b/two.md, a/one.md, node_modules/x/three.md, top.md, .hidden.txt, "
       "c/node_modules/../node_modules/four.txt"},
      {{"--exclude=*.md", "--exclude=.*"}, "top.txt, a/keep.c, c/node_modules/../node_modules/four.txt"},
      // Any directory the path goes through; "." and ".." are none.
      {{"--exclude-dir=node_modules"}, "top.txt, ./a/b/two.md, a/one.md, top.md, .hidden.txt, a/keep.c"},
      {{"--exclude-dir=.*", "--exclude-dir=b"},
       "top.txt, a/one.md, node_modules/x/three.md, top.md, .hidden.txt, "
       "a/keep.c, c/node_modules/../node_modules/four.txt"},
      {{"--include=*.md", "--exclude-dir=a"}, "node_modules/x/three.md, top.md"},
  };
  for (const SelectCase& c : cases) {
    test::TempDir d;
    make_tree(d / "t");
    std::vector<std::string> args = {"--files0-from=-", "--list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"old", "new"});
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "t", .input = list});
    const std::string what = testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(listed(r.out), c.want) << what;
  }
}

TEST(SelectE2E, AListsPathsGoThroughTheDirectoriesTheyWrite) {
  // Absolute, and up and back down through "..": the directories are those
  // the list writes, the ones above the current directory too. Their names
  // are none that the temporary directory's path could hold.
  test::TempDir d;
  test::Tree{{"kv-a/one.md", "old"}, {"top.md", "old"}, {"kv-a/kv-b/two.md", "old"}, {"kv-c/five.txt", "old"}}.write(
      d / "kv-t");
  const std::string list = nul(d / "kv-t/kv-a/one.md|../kv-t/top.md|./kv-a/kv-b/two.md|") + "kv-c/../kv-c/five.txt";
  const std::string all = d / "kv-t/kv-a/one.md, ../kv-t/top.md, ./kv-a/kv-b/two.md, kv-c/../kv-c/five.txt";
  const SelectCase cases[] = {
      {{}, all},
      {{"--exclude-dir=kv-t"}, "./kv-a/kv-b/two.md, kv-c/../kv-c/five.txt"},
      {{"--exclude-dir=kv-a"}, "../kv-t/top.md, kv-c/../kv-c/five.txt"},
      {{"--exclude-dir=kv-c"}, d / "kv-t/kv-a/one.md, ../kv-t/top.md, ./kv-a/kv-b/two.md"},
      {{"--include=t*", "--exclude-dir=*b"}, "../kv-t/top.md"},
  };
  for (const SelectCase& c : cases) {
    std::vector<std::string> args = {"--files0-from=-", "--list", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"old", "new"});
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d / "kv-t", .input = list});
    const std::string what = testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(listed(r.out), c.want) << what;
  }
}

TEST(SelectE2E, PatternsMatchNamesByteForByteWhateverTheirBytes) {
  // A control byte, a byte that is no UTF-8, and a two-byte character,
  // which "?" does not take whole.
  test::TempDir d;
  for (const char* name : {"\x01.txt", "\xff.txt", "\xc3\xa9.txt", "ab.txt"}) test::write_file(d / name, "old");
  const SelectCase cases[] = {
      {{"--include=?.txt"}, "\x01.txt, \xff.txt"},
      {{"--include=??.txt"}, "ab.txt, \xc3\xa9.txt"},
      {{"--include=\xff?txt"}, "\xff.txt"},
      {{"--include=*", "--exclude=\xc3*", "--exclude=\x01*"}, "ab.txt, \xff.txt"},
  };
  for (const SelectCase& c : cases) {
    std::vector<std::string> args = {"--list", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"none", "old", "new"});
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path()});
    const std::string what = testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(listed(r.out), c.want) << what;
  }
}

TEST_P(SelectE2E, ANumberedBackupThereBeforeTheRunIsAFileLikeAnyOther) {
  // "*~*" takes x.txt.~1~, which gets its own backup; x.txt's is the next
  // number, and neither new backup is taken again.
  for (const char* control : {"numbered", "existing"}) {
    test::TempDir d;
    test::Tree{{"x.txt", "old"}, {"x.txt.~1~", "old"}}.write(d / "t");
    const test::RunResult r =
        test::run_kelvrep({"-q", "-s", std::string("--backup=") + control, "--include=*~*", "*.txt", "old", "new"},
                          {.cwd = d / "t", .workers = GetParam()});
    EXPECT_EQ(r.status, 0) << control << r.err;
    const std::string own = std::string(control) == "numbered" ? "x.txt.~1~.~1~" : "x.txt.~1~~";
    const std::map<std::string, std::string> want = {
        {"x.txt", "644:new"}, {"x.txt.~1~", "644:new"}, {"x.txt.~2~", "644:old"}, {own, "644:old"}};
    EXPECT_EQ(test::read_tree(d / "t"), want) << control;
  }
}

TEST(SelectE2E, BadPatternsAndOptionsThatCannotGoTogetherAreRefused) {
  const std::string usage(kelvrep::USAGE_TEXT);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--exclude-dir=x", "*.txt", "a", "b"}, "kelvrep: --exclude-dir needs -s or --files0-from\n"},
      {{"--include=", "-s", "*.txt", "a", "b"}, "kelvrep: the --include pattern is empty\n"},
      {{"-s", "*.txt", "a", "b", "--exclude"}, "kelvrep: --exclude needs a pattern: --exclude=GLOB\n"},
      {{"-s", "--exclude-dir=a/b", "*.txt", "a", "b"},
       "kelvrep: the --exclude-dir pattern a/b holds a path separator; it matches a name alone\n"},
      // Echoed so that the message stays one line.
      {{"-s", "--include=\n\\", "*.txt", "a", "b"},
       "kelvrep: the --include pattern \\n\\\\ holds a path separator; it matches a name alone\n"},
      {{"-p", "--include=*.c", "a", "b"}, "kelvrep: --include and -p cannot both be given\n"},
      {{"-p", "-s", "--exclude-dir=x", "a", "b"}, "kelvrep: --exclude-dir and -p cannot both be given\n"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    test::write_file(d / "f.txt", "a");
    const test::RunResult r = test::run_kelvrep(c.args, {.cwd = d.path()});
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err + usage) << testing::PrintToString(c.args);
    EXPECT_EQ(read_file(d / "f.txt"), "a");
  }
}

TEST(SelectE2E, ASuffixAfterBackupIsHintedAt) {
  test::TempDir d;
  test::write_file(d / "f.txt", "old");
  const std::string hint = "kelvrep: --backup takes no suffix; for the suffix .bak, give --suffix=.bak\n";
  // Taken as the file specification, the suffix leaves a string too many.
  test::RunResult r = test::run_kelvrep({"-q", "--backup", ".bak", "*.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kelvrep: too many arguments (did the shell expand a wildcard? put the file specification in "
            "quotes)\n" +
                hint + std::string(kelvrep::USAGE_TEXT));
  // Or finds no file, which is told first; the status is unchanged.
  r = test::run_kelvrep({"-q", "--backup", ".bak", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "kelvrep: no file matches '.bak' in " + d.path() + "\n" + hint);
  // A file specification that finds files was meant as one.
  test::write_file(d / ".env", "old");
  r = test::run_kelvrep({"-q", "--backup", ".env", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(d / ".env"), "new");
  EXPECT_EQ(read_file(d / ".env~"), "old");
  // Neither a wildcard, a path nor a value after "=" is a suffix.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-q", "--backup", ".*.txt", "old", "new"},
                                               {"-q", "--backup", "./none", "old", "new"},
                                               {"-q", "--backup=simple", ".bak", "old", "new"}}) {
    r = test::run_kelvrep(args, {.cwd = d.path()});
    EXPECT_EQ(r.err.find("--suffix"), std::string::npos) << testing::PrintToString(args) << r.err;
  }
}

}  // namespace
