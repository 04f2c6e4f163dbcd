// The shell completions the build makes from the option table, run in the
// shells themselves, and where cmake --install puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/arg_table.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::write_file;

// Runs the built completion files in bash, fish and zsh and compares what each shell offers with
// fixed cases, and for bash also with the option table. Commands go through output_of, which hands
// back standard output and the status. A test whose shell is not installed is skipped. The bash
// test puts all its command lines into one script and matches replies to them by position, so both
// sides must keep the same order. The last test installs into a temporary root and compares the
// files there with the built ones.
const std::string COMPLETIONS = KELVREP_COMPLETIONS;

// What a shell command writes to standard output, and its status.
struct Output {
  std::string out;
  // Stays -1 when popen fails. Otherwise it is what pclose gives, a wait status and not an exit
  // code: an exit with 1 reads as 256, so compare it only with 0.
  int status = -1;
};

// Standard error is not captured and goes wherever the test's own goes. In a pipeline the status
// is normally that of the last command.
Output output_of(const std::string& command) {
  Output o;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return o;
  char buf[4096];
  // Appending by count, not as a C string, keeps any zero bytes; a read of 0 ends the loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.out.append(buf, n);
  o.status = pclose(p);
  return o;
}

bool installed(const char* shell) {
  return std::system((std::string("command -v ") + shell + " >/dev/null").c_str()) == 0;
}

// The words of a blank-separated list.
std::vector<std::string> words_of(std::string_view list) {
  std::vector<std::string> words;
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    words.emplace_back(list.substr(0, blank));
    // With no blank left the rest becomes empty and the loop ends: "auto always" gives "auto",
    // then "always". Two blanks in a row would give an empty word.
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
  }
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The replies of the bash completion for each command line, given as the
// words bash makes of it (the last is being completed), one line each.
std::vector<std::string> bash_replies(const std::vector<std::vector<std::string>>& lines) {
  test::TempDir d;
  // Paths and words go between single quotes, so none of them may contain one.
  std::string script = "source '" + COMPLETIONS + "/kelvrep'\n";
  for (const std::vector<std::string>& words : lines) {
    script += "COMP_WORDS=(";
    for (const std::string& w : words) script += " '" + w + "'";
    // COMP_CWORD is the index of the last word: "kelvrep", "--color", "=" gives 2. A line must
    // therefore have at least one word. COMPREPLY is emptied first so that one line's replies
    // cannot show up in the next, and echo prints a line even when there are none, which keeps
    // replies and command lines in step.
    script +=
        ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMPREPLY=()\n_kelvrep\necho \"${COMPREPLY[*]}\"\n";
  }
  write_file(d / "complete.sh", script);
  const Output o = output_of("bash --norc --noprofile '" + (d / "complete.sh") + "'");
  std::vector<std::string> replies;
  // Cuts at each line end and keeps empty lines, which stand for no replies.
  for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
    replies.push_back(o.out.substr(at, end - at));
  }
  return replies;
}

TEST(Completions, BashCompletesOptionsTheirWordsAndLeavesTheRestToFileNames) {
  if (!installed("bash")) GTEST_SKIP() << "no bash";
  struct Case {
    std::vector<std::string> words;
    std::string replies;
  } cases[] = {
      {{"kelvrep", "--dr"}, "--dry-run"},
      {{"kelvrep", "--col"}, "--color --color="},
      {{"kelvrep", "-q", "--suf"}, "--suffix="},
      // bash makes "=" a word of its own.
      {{"kelvrep", "--color", "="}, "auto always never"},
      {{"kelvrep", "--colour", "=", "a"}, "auto always"},
      {{"kelvrep", "--colo", "=", "n"}, "never"},
      {{"kelvrep", "--backup", "=", "n"}, "none numbered"},
      {{"kelvrep", "--backup", "=", "x"}, ""},
      // Unless COMP_WORDBREAKS leaves it out.
      {{"kelvrep", "--backup=n"}, "--backup=none --backup=numbered"},
      // File names: bash's own, once the function gives none.
      {{"kelvrep", "--files0-from", "=", "x"}, ""},
      {{"kelvrep", "--suffix", "--d"}, ""},
      {{"kelvrep", "--", "--d"}, ""},
      {{"kelvrep", "a.txt"}, ""},
  };
  std::vector<std::vector<std::string>> lines;
  for (const Case& c : cases) lines.push_back(c.words);
  // Every option of the table, and the words of its value.
  for (const kelvrep::LongOption& o : kelvrep::long_options()) {
    lines.push_back({"kelvrep", "--" + std::string(o.name)});
    // This condition and this order must match those of the checking loop below, which finds its
    // replies by counting.
    if (!o.value_words.empty()) lines.push_back({"kelvrep", "--" + std::string(o.name), "="});
  }
  const std::vector<std::string> replies = bash_replies(lines);
  // Must hold before the loops below index replies by position.
  ASSERT_EQ(replies.size(), lines.size());
  std::size_t i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(replies[i], c.replies) << joined(c.words);
    ++i;
  }
  for (const kelvrep::LongOption& o : kelvrep::long_options()) {
    const std::string name = "--" + std::string(o.name);
    const std::vector<std::string> offered = words_of(replies[i++]);
    // An option that requires a value is offered with its "=", as in "--suffix=".
    const std::string want = o.value == kelvrep::OptionValue::required ? name + "=" : name;
    // Looks for the option among the words offered, since its name may begin others too: "--color"
    // also brings "--color=".
    EXPECT_NE(std::find(offered.begin(), offered.end(), want), offered.end()) << name << ": " << joined(offered);
    if (!o.value_words.empty()) {
      // The whole reply is compared, so the words must come in the table's order with single
      // blanks between them.
      EXPECT_EQ(replies[i++], o.value_words) << name;
    }
  }
}

TEST(Completions, FishTakesTheFileAndCompletesOptionsAndTheirWords) {
  if (!installed("fish")) GTEST_SKIP() << "no fish";
  const std::string file = COMPLETIONS + "/kelvrep.fish";
  // Only parses the file, so a syntax error shows up apart from wrong candidates.
  EXPECT_EQ(output_of("fish --no-config --no-execute '" + file + "'").status, 0);
  struct Case {
    const char* line;
    std::string candidates;  // sorted, as fish gives them
  } cases[] = {
      {"kelvrep --dr", "--dry-run"},
      {"kelvrep --color=", "--color=always --color=auto --color=never"},
      {"kelvrep --colour=n", "--colour=never"},
      {"kelvrep --backup=n", "--backup=none --backup=numbered"},
      // The value of --backup only ever comes after "=": the next word is
      // a file name.
      {"kelvrep --backup no", "notes.txt"},
  };
  test::TempDir d;
  // The only file in the directory fish runs in, so "no" can complete to nothing else there.
  write_file(d / "notes.txt", "");
  for (const Case& c : cases) {
    // cut drops the description fish puts after a tab, and tr turns line ends into blanks. The
    // status would be that of tr, not of fish, so only the output is checked.
    const Output o = output_of("cd '" + d.path() + "' && fish --no-config -c \"source '" + file + "'; complete -C '" +
                               c.line + "'\" | cut -f1 | tr '\\n' ' '");
    std::string got = o.out;
    // Takes off the blank made from the last line end; no candidates leave nothing to take off.
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, c.candidates) << c.line;
  }
}

TEST(Completions, ZshTakesTheFileAndCompletesOptionsAndTheirWords) {
  if (!installed("zsh")) GTEST_SKIP() << "no zsh";
  // With -n zsh reads the file for syntax without running it.
  EXPECT_EQ(output_of("zsh -n '" + COMPLETIONS + "/_kelvrep'").status, 0);
  test::TempDir d;
  // Each quoted command line is one argument to the script. Should zsh hang, timeout ends it after
  // 120 seconds with a status other than 0, which fails the check below.
  const Output o = output_of("cd '" + d.path() +
                             "' && timeout 120 zsh -f '" KELVREP_SOURCE_DIR "/tests/completions/zsh_complete.zsh' '" +
                             COMPLETIONS + "' 'kelvrep --dr' 'kelvrep -q --color=al' 'kelvrep --colour=ne' " +
                             "'kelvrep --backup=nu' 'kelvrep --suf' 'kelvrep -- --dr'");
  EXPECT_EQ(o.status, 0) << o.out;
  // A finished word is followed by a blank, but "--suffix=" is not, as its value comes next. After
  // "--" the word stays as typed.
  EXPECT_EQ(o.out,
            "kelvrep --dry-run \nkelvrep -q --color=always \nkelvrep --colour=never \n"
            "kelvrep --backup=numbered \nkelvrep --suffix=\nkelvrep -- --dr\n");
}

TEST(Completions, InstalledWhereEachShellLooks) {
  test::TempDir d;
  // DESTDIR goes in front of the /usr prefix, so the files land below the temporary root and not
  // in the system's own directories.
  const Output o = output_of("DESTDIR='" + (d / "root") +
                             "' '" KELVREP_CMAKE "' --install '" KELVREP_BUILD_DIR "' --prefix /usr >/dev/null");
  ASSERT_EQ(o.status, 0);
  const std::pair<const char*, const char*> files[] = {
      {"kelvrep", "/usr/share/bash-completion/completions/kelvrep"},
      {"_kelvrep", "/usr/share/zsh/vendor-completions/_kelvrep"},
      {"kelvrep.fish", "/usr/share/fish/vendor_completions.d/kelvrep.fish"},
  };
  for (const auto& [made, path] : files) {
    ASSERT_TRUE(test::exists(d / "root" + path)) << path;
    // Compares contents, so an old or altered copy fails even when it is in the right place.
    EXPECT_EQ(read_file(d / "root" + path), read_file(COMPLETIONS + "/" + made)) << path;
  }
}

}  // namespace
