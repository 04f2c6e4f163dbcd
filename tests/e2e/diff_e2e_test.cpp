// --diff: the diff of every file a run would change, which patch and git
// apply turn into what the run makes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

using test::read_file;
using test::write_file;

int shell(const std::string& command) { return std::system(command.c_str()); }

// Text files with CR LF, without a final newline, with blanks in their
// names and a tab, a quote and a line end, with changes in the first and
// the last line, close enough to share a hunk and far enough apart not to.
void make_tree(const std::string& top) {
  std::string many;
  for (int i = 1; i <= 40; ++i) {
    many += "line " + std::to_string(i) + (i == 1 || i == 5 || i == 8 || i == 20 || i == 40 ? " old" : "");
    if (i < 40) many += "\n";
  }
  test::Tree{{"a b.txt", many},
             {"crlf.txt", "old one\r\nx\r\ny old\r\n"},
             {"noeol.txt", "alpha\nold"},
             {"sub dir/deep.txt", "first\nold\nlast old\n"},
             {"sub dir/none.txt", "nothing here\n"},
             {"tab\t\"q\".txt", "an old line\n"},
             {"sub dir/line\nend.txt", "x\nold\ny\n"}}
      .write(top);
}

// On one worker and on several, each a test of its own.
class DiffE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, DiffE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(DiffE2E, PatchAndGitApplyMakeWhatTheRunMakes) {
  struct Pair {
    const char* find;
    const char* repl;
    std::vector<const char*> options = {};
  } pairs[] = {
      {"old", "new"},
      {"old", "x'6e0a6577'"},    // "n\new": a line split
      {"x'0a6f6c64'", "x'20'"},  // "\nold" to " ": lines joined
      {"x'0d0a'", "x'0a'"},      // CR LF to LF
      {"x'6f6c640a'", ""},       // "old\n" gone
      {"x'0a'", "x'0d0a'"},      // every line changes: one hunk
      // Each occurrence's own replacement: what the diff shows is what the
      // run puts in, not the replacement as given.
      {"old", "new", {"--ignore-case", "--keep-case", "--word"}},
  };
  const int workers = GetParam();
  for (const bool tree : {true, false}) {
    for (const Pair& p : pairs) {
      std::string what = std::string(tree ? "-s " : "") + p.find + " " + p.repl;
      for (const char* o : p.options) what += std::string(" ") + o;
      test::TempDir d;
      make_tree(d / "real");
      write_file(d / "real/sub dir/case.txt", "Old OLD oLd golden old_x\n");
      std::vector<std::string> args = {tree ? "*.txt" : "sub dir/*.txt", p.find, p.repl};
      if (tree) args.insert(args.begin(), "-s");
      args.insert(args.begin(), p.options.begin(), p.options.end());
      std::vector<std::string> diff_args = args, dry_args = args;
      diff_args.insert(diff_args.begin(), "--diff");
      dry_args.insert(dry_args.begin(), "--dry-run");
      ASSERT_EQ(shell("cp -a '" + (d / "real") + "' '" + (d / "patched") + "'"), 0);
      ASSERT_EQ(shell("cp -a '" + (d / "real") + "' '" + (d / "applied") + "'"), 0);
      const auto before = test::contents_below(d / "real");
      const test::RunResult diff = test::run_kelvrep(diff_args, {.cwd = d / "real", .workers = workers});
      const test::RunResult dry = test::run_kelvrep(dry_args, {.cwd = d / "real", .workers = workers});
      EXPECT_EQ(test::contents_below(d / "real"), before) << what;
      EXPECT_EQ(diff.status, dry.status) << what;
      EXPECT_EQ(diff.status, 0) << what << diff.err;
      EXPECT_EQ(diff.err, "") << what;
      const test::RunResult real = test::run_kelvrep(args, {.cwd = d / "real", .workers = workers});
      ASSERT_EQ(real.status, 0) << real.err;
      // CR LF only in the top directory's files.
      if (!tree && std::string(p.find) == "x'0d0a'") {
        EXPECT_EQ(diff.out, "") << what;
        continue;
      }
      EXPECT_EQ(diff.out.rfind("--- a/", 0), 0u) << what << diff.out;
      write_file(d / "diff", diff.out);
      ASSERT_EQ(shell("cd '" + (d / "patched") + "' && patch -s -p1 < '" + (d / "diff") + "'"), 0) << what << diff.out;
      // Outside any repository: the test's directory may be inside one.
      ASSERT_EQ(shell("cd '" + (d / "applied") + "' && GIT_CEILING_DIRECTORIES='" + d.path() +
                      "' git apply --whitespace=nowarn -p1 '" + (d / "diff") + "'"),
                0)
          << what << diff.out;
      EXPECT_EQ(test::contents_below(d / "patched"), test::contents_below(d / "real")) << what << diff.out;
      EXPECT_EQ(test::contents_below(d / "applied"), test::contents_below(d / "real")) << what << diff.out;
    }
  }
}

TEST(DiffE2E, ShowsNoReportNamesBlanksAndMarksALastLineWithoutNewline) {
  test::TempDir d;
  make_tree(d / "t");
  const test::RunResult r = test::run_kelvrep({"--diff", "-s", "*.txt", "old", "new"}, {.cwd = d / "t"});
  EXPECT_EQ(r.status, 0);
  // The walk does a directory's subdirectories before its files.
  const std::size_t top = r.out.find("--- a/a b.txt");
  ASSERT_NE(top, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(top, r.out.find("--- a/crlf.txt") - top),
            "--- a/a b.txt\t\n+++ b/a b.txt\t\n"
            "@@ -1,11 +1,11 @@\n-line 1 old\n+line 1 new\n line 2\n line 3\n line 4\n-line 5 old\n+line 5 new\n"
            " line 6\n line 7\n-line 8 old\n+line 8 new\n line 9\n line 10\n line 11\n"
            "@@ -17,7 +17,7 @@\n line 17\n line 18\n line 19\n-line 20 old\n+line 20 new\n line 21\n line 22\n"
            " line 23\n"
            "@@ -37,4 +37,4 @@\n line 37\n line 38\n line 39\n-line 40 old\n\\ No newline at end of file\n"
            "+line 40 new\n\\ No newline at end of file\n");
  EXPECT_EQ(
      r.out.substr(0, top),
      "--- a/sub dir/deep.txt\t\n+++ b/sub dir/deep.txt\t\n@@ -1,3 +1,3 @@\n first\n-old\n-last old\n+new\n"
      "+last new\n"
      "--- \"a/sub dir/line\\nend.txt\"\n+++ \"b/sub dir/line\\nend.txt\"\n@@ -1,3 +1,3 @@\n x\n-old\n+new\n y\n");
  EXPECT_NE(r.out.find("--- \"a/tab\\t\\\"q\\\".txt\"\n+++ \"b/tab\\t\\\"q\\\".txt\"\n@@ -1 +1 @@\n-an old line\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("none.txt"), std::string::npos);
  EXPECT_EQ(r.out.find("Processing"), std::string::npos);
  EXPECT_EQ(r.out.find("In Directory"), std::string::npos);
  EXPECT_EQ(r.out.find("Processed"), std::string::npos);
}

TEST_P(DiffE2E, ABinaryFileIsOneLineAndAFailureStopsAsTheDryRun) {
  // Files in their order: the binary one, one that cannot be replaced,
  // and one the run never reaches.
  const int workers = GetParam();
  test::TempDir d;
  write_file(d / "a.dat", std::string("x\0old old\n", 10));
  write_file(d / "b.dat", "old and read-only\n", 0444);
  write_file(d / "c.dat", "old\n");
  const test::RunResult diff =
      test::run_kelvrep({"--diff", "*.dat", "old", "new"}, {.cwd = d.path(), .workers = workers});
  const test::RunResult dry =
      test::run_kelvrep({"--dry-run", "*.dat", "old", "new"}, {.cwd = d.path(), .workers = workers});
  EXPECT_EQ(diff.out, "Binary file a.dat: 2 changes\n");
  EXPECT_EQ(diff.err, "Could not delete original b.dat! (the file is read-only)\n");
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.err, dry.err);
  EXPECT_EQ(diff.status, dry.status);
}

TEST_P(DiffE2E, AnUnreadableFileIsToldOnStandardError) {
  const int workers = GetParam();
  test::TempDir d;
  write_file(d / "a.txt", "old\n");
  write_file(d / "b.txt", "old\n", 0);
  write_file(d / "c.txt", "old\n");
  test::give_away(d.path());
  ASSERT_EQ(chmod((d / "b.txt").c_str(), 0), 0);
  const test::RunResult r = test::run_kelvrep({"--diff", "--keep-going", "*.txt", "old", "new"},
                                              {.cwd = d.path(), .unprivileged = true, .workers = workers});
  if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not open b.txt! (Permission denied)\n");
  EXPECT_EQ(r.out,
            "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n+new\n"
            "--- a/c.txt\n+++ b/c.txt\n@@ -1 +1 @@\n-old\n+new\n");
}

// What the program writes to a terminal (script(1) gives it one), CR LF
// as LF.
std::string on_terminal(const std::string& dir, const std::string& env, const std::string& args) {
  const std::string command = "cd '" + dir + "' && " + env + " script -qec \"" + test::kelvrep_binary() + " " + args +
                              "\" /dev/null </dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
  return out;
}

// The diff of the file OnATerminalInColourUnlessAskedOtherwise makes: on
// a terminal its escape bytes shown as \033, into a pipe as they are; in
// colour or not.
std::string escape_diff(bool terminal, bool colour) {
  const std::string esc = terminal ? "\\033" : "\033";
  const auto paint = [&](const char* code, const std::string& line) {
    return colour ? std::string(code) + line + "\033[m\n" : line + "\n";
  };
  return paint("\033[1m", "--- a/e" + esc + "x.txt") + paint("\033[1m", "+++ b/e" + esc + "x.txt") +
         paint("\033[36m", "@@ -1,2 +1,2 @@") + paint("\033[31m", "-a" + esc + "[2Jold\tx\\y") +
         paint("\033[32m", "+a" + esc + "[2Jnew\tx\\y") + "  end\n\\ No newline at end of file\n";
}

TEST(DiffE2E, OnATerminalInColourUnlessAskedOtherwise) {
  if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  test::TempDir d;
  write_file(d / "e\033x.txt", "a\033[2Jold\tx\\y\n end");
  struct Case {
    const char* option;  // --color's, or none
    bool terminal;
    const char* env;  // NAME=value settings, or "" for neither
    bool colour;
  } cases[] = {
      {"", true, "", true},
      {"--color", true, "", true},
      {"--color=auto", true, "", true},
      {"--color=always", true, "", true},
      {"--color=never", true, "", false},
      {"", true, "NO_COLOR=", true},
      {"", true, "NO_COLOR=1", false},
      {"--color=auto", true, "NO_COLOR=1", false},
      {"--color=always", true, "NO_COLOR=1", true},
      {"", true, "TERM=dumb", false},
      {"--color", true, "TERM=dumb", false},
      {"--color=always", true, "TERM=dumb", true},
      {"--colour=always", true, "TERM=dumb", true},
      {"--colo=nev", true, "", false},
      // Into a pipe, every byte as it is, in colour only when asked for.
      {"", false, "", false},
      {"--color=auto", false, "", false},
      {"--color=always", false, "", true},
      {"--color=always", false, "NO_COLOR=1", true},
      {"--color=always", false, "TERM=dumb", true},
      {"--color=never", false, "", false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.option) + (c.terminal ? " on a terminal " : " into a pipe ") + c.env;
    std::vector<std::string> args = {"--diff", "*.txt", "old", "new"};
    if (*c.option != '\0') args.insert(args.begin(), c.option);
    if (c.terminal) {
      std::string command;
      for (const std::string& a : args) command += " '" + a + "'";
      // A terminal that takes colour, unless the case says otherwise.
      const std::string env = std::string("env -u NO_COLOR TERM=xterm ") + c.env;
      EXPECT_EQ(on_terminal(d.path(), env, command), escape_diff(true, c.colour)) << what;
    } else {
      std::vector<std::string> env;
      if (*c.env != '\0') env.emplace_back(c.env);
      const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path(), .env = env});
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(r.out, escape_diff(false, c.colour)) << what;
    }
  }
}

TEST(DiffE2E, AColourNotOneOfTheWordsIsRefused) {
  for (const char* option : {"--color=sometimes", "--color=", "--colour=a"}) {
    test::TempDir d;
    write_file(d / "a.txt", "old\n");
    const test::RunResult r = test::run_kelvrep({"--diff", option, "*.txt", "old", "new"}, {.cwd = d.path()});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "kelvrep: --color takes auto, always or never") << option;
  }
}

// A file with hunks past what a hunk holds (a megabyte): a run of CR LF
// lines whose added lines come after all their removed ones, twice, with
// small hunks around them. Lines of n bytes each, from first on.
std::string crlf_lines(int first, int n) {
  std::string s;
  for (int i = first; i < first + n; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

std::string large_hunks() {
  std::string s = "a\r\nb\nc\nd\ne\nf\ng\nh\n";
  s += crlf_lines(0, 60000);
  s += "i\nj\nk\nl\nm\nn\no\n";
  s += crlf_lines(60000, 60000);
  s += "p\nq\nr\ns\nt\nu\nv\nw\r\n";
  return s;
}

TEST_P(DiffE2E, HunksTooLargeToHoldAreAsDiffUWritesThem) {
  const int workers = GetParam();
  test::TempDir d;
  write_file(d / "big.txt", large_hunks());
  std::string after = large_hunks();
  for (std::size_t at; (at = after.find("\r\n")) != std::string::npos;) after.erase(at, 1);
  write_file(d / "after", after);
  const test::RunResult r =
      test::run_kelvrep({"--diff", "big.txt", "x'0d0a'", "x'0a'"}, {.cwd = d.path(), .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_NE(shell("cd '" + d.path() + "' && diff -u big.txt after | tail -n +3 > want"), 2);
  EXPECT_TRUE(r.out == "--- a/big.txt\n+++ b/big.txt\n" + read_file(d / "want"));
}

TEST(DiffE2E, ANameEndingInABlankIsOneThatPatchFinds) {
  // patch drops blanks at a name's end: such a name goes in quotes.
  test::TempDir d;
  test::Tree{{"sub dir/end .txt ", "old\n"}, {"lead.txt", "old\n"}}.write(d / "real");
  ASSERT_EQ(shell("cp -a '" + (d / "real") + "' '" + (d / "patched") + "'"), 0);
  const test::RunResult diff = test::run_kelvrep({"--diff", "-s", "*", "old", "new"}, {.cwd = d / "real"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out.rfind("--- \"a/sub dir/end .txt \"\n+++ \"b/sub dir/end .txt \"\n@@ -1 +1 @@\n-old\n+new\n", 0),
            0u)
      << diff.out;
  write_file(d / "diff", diff.out);
  ASSERT_EQ(shell("cd '" + (d / "patched") + "' && patch -s -p1 < '" + (d / "diff") + "'"), 0) << diff.out;
  ASSERT_EQ(test::run_kelvrep({"-q", "-s", "*", "old", "new"}, {.cwd = d / "real"}).status, 0);
  EXPECT_EQ(test::contents_below(d / "patched"), test::contents_below(d / "real"));
}

// A file that another program changes between the scans that write its
// diff: what went out stops before a line past a hunk's header, and the
// file fails.
TEST_P(DiffE2E, AFileChangedBetweenItsScansCutsItsDiff) {
  // Two lines more in the second run of CR LF lines, made in place at the
  // file's fourth or fifth open: the count, the check, and the first or the
  // second scan of the diff were made before. The first scan wrote up to the
  // first run's removed lines, the second from its added lines up to the
  // second run's removed lines.
  struct Case {
    const char* open;
    const char* last_out;  // the last line that goes out
  } cases[] = {{"4", "-line 119999\r"}, {"5", " p"}};
  const std::string at = std::to_string(large_hunks().find("line 60000\r\n"));
  const std::string more =
      "printf 'x\\r\\ny\\r\\nzzzz\\r\\n' | dd of=big.txt bs=1 seek=" + at + " conv=notrunc status=none";
  const int workers = GetParam();
  for (const Case& c : cases) {
    test::TempDir d;
    write_file(d / "big.txt", large_hunks());
    const std::string hook = std::string("open:") + c.open + ":big.txt";
    const test::RunResult r =
        test::run_kelvrep({"--diff", "big.txt", "x'0d0a'", "x'0a'"},
                          {.cwd = d.path(), .env = test::hook_env(hook, more), .workers = workers});
    const std::string what = c.open;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "Diff of big.txt cut short: the file changed while it was read\n") << what;
    EXPECT_EQ(r.out.rfind("--- a/big.txt\n+++ b/big.txt\n@@ -1,4 +1,4 @@\n", 0), 0U) << what;
    const std::string last = std::string(c.last_out) + "\n";
    ASSERT_GE(r.out.size(), last.size()) << what;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << what;
  }
}

TEST_P(DiffE2E, AFileWrittenWithBytesOfTheSameLengthFailsItsDiff) {
  // "keep" becomes "KEEP" before the first read of a scan of the diff (the
  // probe's, or the printing one's), after the run's own read: the diff
  // would show a line the run never read.
  const int workers = GetParam();
  for (const char* read : {"2", "3"}) {
    test::TempDir d;
    write_file(d / "f.txt", "old\nkeep\n");
    const test::RunResult r =
        test::run_kelvrep({"--diff", "f.txt", "old", "new"},
                          {.cwd = d.path(),
                           .env = test::hook_env(std::string("read:") + read + ":=f.txt",
                                                 "printf KEEP | dd of=f.txt bs=1 seek=4 conv=notrunc status=none"),
                           .workers = workers});
    EXPECT_EQ(r.status, 1) << read;
    EXPECT_EQ(r.err, "Diff of f.txt cut short: the file changed while it was read\n") << read;
    EXPECT_EQ(r.out.find("KEEP"), std::string::npos) << read << r.out;
    EXPECT_EQ(read_file(d / "f.txt"), "old\nKEEP\n") << read;
  }
}

}  // namespace
