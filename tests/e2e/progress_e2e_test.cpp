// The progress line on standard error's terminal during a long run: what
// it says, that the report's lines and messages never meet it, and that
// it goes at the end. A run is made long by a pause at a chosen call.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

using test::write_file;

constexpr int WIDTH = 60;
const std::string PAUSE = "sleep 1.6";  // longer than the second a run has before the line shows

// What reached the terminal, taken apart: the progress lines drawn
// ("\r" LINE "\x1b[K"), the erases ("\r\x1b[K"), and the report, the rest.
// fault says where the line and the report met.
struct Screen {
  std::string report;
  std::vector<std::string> lines;
  std::string fault;
  bool shown_at_end = false;
};

Screen read_screen(const std::string& bytes) {
  Screen s;
  bool shown = false;
  for (std::size_t i = 0; i < bytes.size() && s.fault.empty();) {
    if (bytes[i] != '\r') {
      if (shown) s.fault = "report bytes beside the line: " + bytes.substr(i, 40);
      s.report += bytes[i++];
      continue;
    }
    const std::size_t end = bytes.find("\x1b[K", i);
    if (end == std::string::npos) {
      s.fault = "a line without its erase to the end";
      break;
    }
    const std::string text = bytes.substr(i + 1, end - i - 1);
    if (text.find_first_of("\r\n\x1b") != std::string::npos) s.fault = "a line holding control bytes: " + text;
    if (text.empty()) {
      if (!shown) s.fault = "erased with no line shown";
      shown = false;
    } else {
      if (!shown && !s.report.empty() && s.report.back() != '\n') s.fault = "a line drawn inside a report line";
      s.lines.push_back(text);
      shown = true;
    }
    i = end + 3;
  }
  s.shown_at_end = shown;
  return s;
}

// Whether one of the lines drawn matches pattern.
bool drawn(const Screen& s, const std::string& pattern) {
  for (const std::string& line : s.lines) {
    if (std::regex_search(line, std::regex(pattern))) return true;
  }
  return false;
}

// The columns a line of the progress takes on the terminal.
std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A tree whose second directory is named with a control sequence; the
// pause comes in it.
const std::string SUB = "d\x1b[2Jx";
void make_tree(const test::TempDir& d) {
  test::Tree{{"a.txt", "old a"}, {SUB + "/b.txt", "old b old"}, {SUB + "/c.txt", "old c"}}.write(d.path());
}

// On one worker and on several, each a test of its own.
class Progress : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, Progress, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(Progress, ShownOnTheTerminalOfALongRunAndNeverInTheReport) {
  const int workers = GetParam();
  // Standard output a pipe, and the terminal for both.
  for (bool both : {false, true}) {
    SCOPED_TRACE(both);
    test::TempDir d;
    make_tree(d);
    const std::vector<std::string> args = {"-s", "*.txt", "old", "new"};
    const test::RunResult r = test::run_kelvrep(args, {.cwd = d.path(),
                                                       .err_to_out = both,
                                                       .err_terminal_width = WIDTH,
                                                       .env = test::hook_env("rename:2", PAUSE),
                                                       .workers = workers});
    EXPECT_EQ(r.status, 0);
    // The same run, too short for the line: on the terminal as well,
    // where names are escaped and the screen is cleared.
    make_tree(d);
    const test::RunResult plain =
        test::run_kelvrep(args, {.cwd = d.path(), .err_to_out = both, .err_terminal_width = both ? WIDTH : 0});
    ASSERT_EQ(plain.status, 0);
    const Screen short_run = read_screen(plain.err);
    ASSERT_TRUE(short_run.lines.empty());

    const Screen s = read_screen(r.err);
    EXPECT_EQ(s.fault, "");
    EXPECT_FALSE(s.shown_at_end);
    EXPECT_EQ(both ? s.report : r.out, both ? short_run.report : plain.out);
    if (!both) {
      EXPECT_EQ(s.report, "");
    }
    ASSERT_FALSE(s.lines.empty());
    // Two files done when the pause comes (a worker may have read the
    // third, whose change then counts too, once), in the directory of the
    // second, escaped; the line fits the terminal.
    EXPECT_TRUE(drawn(s, "^2 files, (14 bytes read, 3|19 bytes read, 4) changes; in \\.\\.\\..*/d\\\\033\\[2Jx$"))
        << s.lines[0];
    for (const std::string& l : s.lines) EXPECT_LT(columns(l), static_cast<std::size_t>(WIDTH)) << l;
  }
}

TEST(Progress, AMessageErasesTheLineFirst) {
  test::TempDir d;
  make_tree(d);
  write_file(d / "z.txt", "old z");
  std::vector<std::string> env = test::hook_env("open:1:z.txt", PAUSE);
  for (const std::string& e : test::fault_env("open:0:13:z.txt")) {
    if (e.rfind("KELVREP_FAULT=", 0) == 0) env.push_back(e);
  }
  const std::vector<std::string> args = {"-s", "*.txt", "old", "new"};
  const test::RunResult r =
      test::run_kelvrep(args, {.cwd = d.path(), .err_to_out = true, .err_terminal_width = WIDTH, .env = env});
  EXPECT_EQ(r.status, 1);
  const Screen s = read_screen(r.err);
  EXPECT_EQ(s.fault, "");
  EXPECT_FALSE(s.shown_at_end);
  EXPECT_FALSE(s.lines.empty());
  EXPECT_NE(s.report.find("\nCould not open z.txt! (Permission denied)\n"), std::string::npos) << s.report;
}

TEST(Progress, TellsHowFarThroughALargeFile) {
  test::TempDir d;
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big.replace(i, 3, "old");
  write_file(d / "big.bin", big);
  const test::RunResult r = test::run_kelvrep(
      {"big.bin", "old", "new"},
      {.cwd = d.path(), .err_terminal_width = WIDTH, .env = test::hook_env("read:after=read/big.bin:big.bin", PAUSE)});
  EXPECT_EQ(r.status, 0);
  const Screen s = read_screen(r.err);
  EXPECT_EQ(s.fault, "");
  ASSERT_FALSE(s.lines.empty());
  // Its changes count as they are made, not once the file is done: one
  // in every 4 KB read.
  const std::regex large("^0 files, ([0-9]+)\\.0 KB read, ([0-9]+) changes; big\\.bin: [1-9]%");
  std::size_t shown = 0;
  for (const std::string& line : s.lines) {
    std::smatch m;
    if (!std::regex_search(line, m, large)) continue;
    ++shown;
    EXPECT_EQ(std::stoll(m[2]) * 4, std::stoll(m[1])) << line;
  }
  EXPECT_GT(shown, 0u) << s.lines[0];
}

// Where standard error is no terminal, or the run's output is the point,
// a long run writes what a short one does.
TEST(Progress, NoneOffTheTerminalOrWithQuietOrTheList) {
  struct Case {
    std::vector<std::string> flags;
    bool terminal;
  };
  for (const Case& c : std::vector<Case>{{{}, false}, {{"-q"}, true}, {{"--list"}, true}}) {
    SCOPED_TRACE(c.flags.empty() ? "plain" : c.flags[0]);
    test::TempDir d;
    make_tree(d);
    std::vector<std::string> args = c.flags;
    for (const char* a : {"-s", "*.txt", "old", "new"}) args.push_back(a);
    const test::RunResult r = test::run_kelvrep(
        args,
        {.cwd = d.path(), .err_terminal_width = c.terminal ? WIDTH : 0, .env = test::hook_env("rename:2", PAUSE)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    make_tree(d);
    const test::RunResult plain = test::run_kelvrep(args, {.cwd = d.path()});
    EXPECT_EQ(r.out, plain.out);
  }
}

}  // namespace
