/*
 * Calls kelvrep_main inside the test process and checks its exit status, its two text streams and
 * the bytes of its pipe-mode output. Plain cases go through run, which puts the input in a file,
 * hands the program an Io of streams and descriptors, and gathers an Outcome once it has returned.
 * Tests that need a special output stream, a pseudo-terminal or one whose first write fails, build
 * the Io themselves. Expected texts come partly from the program's own functions and constants,
 * such as banner_text, and partly from literals here, so rewording a message means changing its
 * literal too.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cmdline/arg_table.h"
#include "cmdline/texts.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

// Returns the whole stream from its start, wherever the program left the position. The stream must
// be open for reading as well as writing, as tmpfile's are.
std::string slurp(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

struct Outcome {
  int status;
  // out and err are what went to the two streams; piped is what went to the raw descriptor
  // out_handle, kept apart so that a test can tell report from data.
  std::string out, err, piped;
};

// Runs the whole program in this process: standard input from input,
// pipe-mode output, report lines and messages captured.
Outcome run(const std::vector<const char*>& args, const std::string& input = "") {
  test::TempDir dir;
  test::write_file(dir / "in", input);
  int in_fd = open((dir / "in").c_str(), O_RDONLY);
  // Created here and not left to the program, so that a run which writes nothing still leaves an
  // empty file to read back.
  int out_fd = open((dir / "piped").c_str(), O_WRONLY | O_CREAT, 0600);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // argv[0], as a shell would give it. No null pointer ends this array; the count passed along
  // marks its end.
  std::vector<const char*> argv = {"kelvrep"};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o;
  o.status = kelvrep_main(static_cast<int>(argv.size()), argv.data(),
                          Io{.out = out, .err = err, .in = in_fd, .out_handle = out_fd});
  // Both streams are read before they are closed, because a tmpfile is deleted on closing.
  o.out = slurp(out);
  o.err = slurp(err);
  close(in_fd);
  close(out_fd);
  o.piped = test::read_file(dir / "piped");
  std::fclose(out);
  std::fclose(err);
  return o;
}

TEST(Driver, CommandLineErrorsGiveTheirReasonUsageAndStatusOne) {
  // One byte over the limit of 1,023. It is a named string because the cases keep only its
  // pointer, which must stay valid through the loop.
  const std::string long_arg(1024, 'q');
  const std::string too_many =
      "too many arguments (did the shell expand a wildcard? put the file specification in quotes)";
  // Several cases fix which error wins: an unknown option after -? is still an error, and x'mas is
  // told for its bad pair ma, not for its missing quote. Argument numbers in messages count
  // options too, so the long string after -p is argument 2.
  struct Case {
    std::vector<const char*> args;
    std::string reason;
  } cases[] = {
      {{}, "the file specification, the search string and the replacement string are missing"},
      {{"f", "a"}, "the replacement string is missing"},
      {{"f", "a", "b", "c"}, too_many},
      {{"-q", "-q", "-q", "-q", "f", "a", "b"}, too_many},
      {{"-x", "f", "a", "b"}, "unknown option -x (put -- before a string that begins with -)"},
      {{"-?", "-x"}, "unknown option -x (put -- before a string that begins with -)"},
      {{"-P", "a", "b"}, "unknown option -P (put -- before a string that begins with -)"},
      {{"f", "a", "b", "c", "-?"}, too_many},
      {{"-", "f", "a", "b"}, "unknown option - (put -- before a string that begins with -)"},
      {{"-p", "", "b"}, "the search string is empty"},
      {{"-p", "x''", "b"}, "the search string is empty"},
      {{"-p", "x'4'", "b"}, "x'4' has an odd number of hexadecimal digits"},
      {{"-p", "x'41", "b"}, "x'41 has no closing quote"},
      {{"-p", "a", "x'zz'"}, "x'zz' holds zz, which is no hexadecimal byte"},
      {{"-p", "x'mas", "b"}, "x'mas holds ma, which is no hexadecimal byte"},
      {{"-p", long_arg.c_str(), "b"}, "argument 2 is 1,024 bytes; at most 1,023"},
      {{"--frob", "-p", "a", "b"}, "unknown option --frob"},
      {{"--d", "-p", "a", "b"}, "--d is ambiguous: --diff, --dry-run"},
      {{"-p", "--null", "a", "b"}, "--null needs --list"},
      {{"--files0-from=-", "-p", "a", "b"}, "--files0-from and -p cannot both be given"},
      {{"--diff", "--list", "f", "a", "b"}, "--diff and --list cannot both be given"},
      {{"--json", "--list", "f", "a", "b"}, "--json and --list cannot both be given"},
      {{"--diff", "--json", "f", "a", "b"}, "--json and --diff cannot both be given"},
  };
  for (const Case& c : cases) {
    // The input is not empty, so an empty piped shows that the error came before any filtering.
    Outcome o = run(c.args, "abc");
    EXPECT_EQ(o.status, 1) << c.reason;
    EXPECT_EQ(o.err, "kelvrep: " + c.reason + "\n" + std::string(USAGE_TEXT));
    EXPECT_EQ(o.out, "") << c.reason;
    EXPECT_EQ(o.piped, "") << c.reason;
  }
}

TEST(Driver, HelpGivesUsageAndStatusZero) {
  // Order matters: -? ahead of too many arguments gives help, while the table above has it after
  // them and gets the error. Only the first element names its type, since the bare braced lists
  // cannot deduce one and take it from there.
  for (std::vector<const char*> args : {std::vector<const char*>{"-?"}, {"/?"}, {"-?", "f", "a", "b", "c"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, USAGE_TEXT);
    EXPECT_EQ(o.out, "");
  }
}

TEST(Driver, LongHelpAndVersionGoToStandardOutput) {
  // A long option may be cut short while it stays unambiguous: --h is enough, whereas --d above
  // matches two options and is refused.
  for (const char* help : {"--help", "--he", "--h"}) {
    Outcome o = run({help});
    EXPECT_EQ(o.status, 0) << help;
    EXPECT_EQ(o.out, help_text()) << help;
    EXPECT_EQ(o.err, "") << help;
  }
  for (const char* version : {"--version", "--v"}) {
    Outcome o = run({version});
    EXPECT_EQ(o.status, 0);
    // Joined as adjacent literals, so KELVREP_VERSION has to be a macro for a string literal.
    EXPECT_EQ(o.out, "kelvrep " KELVREP_VERSION "\n");
    EXPECT_EQ(o.err, "");
  }
  Outcome o = run({"--help=x"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvrep: --help must be the only argument\n" + std::string(USAGE_TEXT));
  // Only as the one argument; anywhere else they are what they always were.
  o = run({"--help", "f", "a", "b"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvrep: --help must be the only argument\n" + std::string(USAGE_TEXT));
}

// Every line fits 80 columns, and every long option that the command line
// takes is shown, with its value.
TEST(Driver, HelpShowsEveryLongOptionWithin80Columns) {
  const std::string help = help_text();
  std::size_t start = 0;
  while (start < help.size()) {
    const std::size_t end = help.find('\n', start);
    // Stops the test if the last line has no newline. Going on would make end + 1 wrap from npos
    // to 0 and start the loop over for ever.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
    start = end + 1;
  }
  for (const LongOption& option : long_options()) {
    // The newline and indent before the name, and the space searched for after it, make the whole
    // entry match, so an option that merely begins with another's name does not count as showing
    // it.
    std::string shown = "\n  --" + std::string(option.name);
    if (option.value == OptionValue::required) shown += "=" + std::string(option.value_name);
    if (option.value == OptionValue::optional) shown += "[=" + std::string(option.value_name) + "]";
    EXPECT_NE(help.find(shown + " "), std::string::npos) << shown;
    EXPECT_FALSE(option.description.empty()) << shown;
  }
  for (const char* other : {"\n  -s ", "\n  -p ", "\n  -q ", "\n  -? ", "man kelvrep", "KELVREP.DOC"}) {
    EXPECT_NE(help.find(other), std::string::npos) << other;
  }
}

// What the command line is taken as goes to standard error, -q or not,
// and the status is what it would be without it.
TEST(Driver, HintsGoToStandardErrorAndLeaveTheStatus) {
  Outcome o = run({"-qs", "-p", "a", "b"}, "a");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "kelvrep: -qs is taken as -q; give -q -s\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.piped, "b");
  o = run({"-h"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "kelvrep: unknown option -h (put -- before a string that begins with -)\n"
            "kelvrep: did you mean --help?\n" +
                std::string(USAGE_TEXT));
  o = run({"-?s"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "kelvrep: -?s is taken as -?; give -? -s\n" + std::string(USAGE_TEXT));
  // -pq counts as -p alone, so a is the search string and the replacement is missing. The reason
  // comes first, then the hint, then the usage.
  o = run({"-pq", "a"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kelvrep: the replacement string is missing\nkelvrep: -pq is taken as -p; give -p -q\n" +
                       std::string(USAGE_TEXT));
}

TEST(Driver, OptionsThatChangeNoFileAreRefusedInPipeMode) {
  for (const char* option : {"--dry-run", "--diff", "--list", "--keep-going", "--backup", "--json"}) {
    Outcome o = run({"-p", option, "a", "b"}, "banana");
    EXPECT_EQ(o.status, 1) << option;
    // rfind with position 0 matches at the start only. The message names the long option first
    // although -p came first on the command line.
    EXPECT_EQ(o.err.rfind(std::string("kelvrep: ") + option + " and -p cannot both be given\n", 0), 0u) << o.err;
    EXPECT_EQ(o.piped, "") << option;
  }
}

TEST(Driver, DoubleDashLetsAStringBeginWithADash) {
  Outcome o = run({"-p", "--", "-old-", "-new-"}, "a -old- b");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.piped, "a -new- b");
}

// With a file specification the literals are decoded after the banner is out; in pipe mode the
// same mistake, in the first table, leaves standard output empty.
TEST(Driver, MalformedLiteralComesAfterTheBanner) {
  test::TempDir dir;
  // The joined path is a temporary that lives until the end of this statement, so its pointer is
  // good for the whole run.
  Outcome o = run({(dir.path() + "/*.txt").c_str(), "x'4'", "b"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, banner_text() + "\n");
  EXPECT_EQ(o.err, "kelvrep: x'4' has an odd number of hexadecimal digits\n" + std::string(USAGE_TEXT));
}

// The banner as every report starts, box and lines whole: a change to it
// is a change to every report, and is told in the changelog.
TEST(Driver, BannerIsTheBoxOfThisRelease) {
  // The text begins right after the opening parenthesis and ends with the newline after the box's
  // last line, so the banner has no blank line before it and exactly one newline at its end.
  const std::string expected = R"(╔═════════════════════════════════════════════════════════════════════════════╗
║                            Kelvorin Version 1.0                             ║
║                   Copyright (c) 2026 The kelvrep project                    ║
║                     Free software under the MIT licence                     ║
║                      Written by the kelvrep developers                      ║
║─────────────────────────────────────────────────────────────────────────────║
║                     Use KELVREP -? for a usage summary                      ║
║              See KELVREP.DOC for information and instructions.              ║
║  For additional information, questions, bug reports and comments, contact   ║
║                the kelvrep project through its issue tracker                ║
╚═════════════════════════════════════════════════════════════════════════════╝
)";
  EXPECT_EQ(banner_text(), expected);
}

// The screen is cleared where there is one; a pipe or a file gets the
// banner's text alone.
TEST(Driver, BannerClearsOnlyATerminal) {
  test::TempDir dir;
  const std::string spec = dir.path() + "/*.txt";
  Outcome o = run({spec.c_str(), "a", "b"});
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(o.out.substr(0, banner_text().size()), banner_text());

  // A pseudo-terminal: the program writes to the slave side as its screen and the test reads the
  // master. The slave can be opened only after grantpt and unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::FILE* screen = std::fopen(ptsname(master), "w");
  ASSERT_NE(screen, nullptr);
  std::FILE* err = std::tmpfile();
  const char* args[] = {"kelvrep", spec.c_str(), "a", "b"};
  // This is no pipe-mode run, so both descriptors are -1, and a stray read or write on them would
  // fail.
  EXPECT_EQ(kelvrep_main(4, args, Io{.out = screen, .err = err, .in = -1, .out_handle = -1}), 0);
  std::fclose(screen);
  std::fclose(err);
  // The terminal turns each newline into CR LF: the start is enough.
  std::string shown;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  // Output may arrive in pieces, so reading goes on until there is more than enough, nothing comes
  // for a second, or read reports the end or an error, as it may once the slave is closed.
  while (shown.size() < 64 && poll(&p, 1, 1000) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  // Four bytes of the clear-screen sequence, ESC [ 2 J, then the three UTF-8 bytes of the box's
  // top left corner.
  EXPECT_EQ(shown.substr(0, 7), "\x1b[2J\xe2\x95\x94");
}

// A stream whose first write is refused, as by a disk full for a moment,
// and whose later ones all arrive.
struct FullOnce {
  bool refused = false;
  std::string got;
};

// The write function behind a fopencookie stream; cookie is the FullOnce given there. A call gets
// whatever the stream has buffered, so the refused first call loses a whole block, not one line.
ssize_t write_full_once(void* cookie, const char* bytes, std::size_t n) {
  auto* f = static_cast<FullOnce*>(cookie);
  if (!f->refused) {
    f->refused = true;
    // This value becomes the "No space left on device" in the message the test expects.
    errno = ENOSPC;
    return -1;
  }
  f->got.append(bytes, n);
  return static_cast<ssize_t>(n);
}

TEST(Driver, JsonTotalsAfterALostLineGiveTheStatusOfTheRun) {
  // More objects than one block: the first block is lost, the totals
  // arrive, and say the run failed, as its status does.
  test::TempDir dir;
  // Long names fill the block with fewer files: 240 letters, one to three digits and .txt make 245
  // to 247 bytes, still within the usual limit of 255 for a name.
  for (int i = 0; i < 300; ++i) test::write_file(dir / (std::string(240, 'n') + std::to_string(i) + ".txt"), "");
  const std::string spec = dir.path() + "/*.txt";
  FullOnce full;
  // fopencookie is a glibc extension. The functions not named stay null, and full must outlive the
  // stream.
  std::FILE* out = fopencookie(&full, "w", cookie_io_functions_t{.write = write_full_once});
  ASSERT_NE(out, nullptr);
  std::FILE* err = std::tmpfile();
  const char* args[] = {"kelvrep", "--json", spec.c_str(), "a", "b"};
  EXPECT_EQ(kelvrep_main(5, args, Io{.out = out, .err = err, .in = -1, .out_handle = -1}), 1);
  // Closed before full.got is examined, so that anything still buffered has reached it.
  std::fclose(out);
  EXPECT_EQ(slurp(err), "Error writing standard output: No space left on device\n");
  std::fclose(err);
  // On failure only the last 200 bytes are shown; min keeps the subtraction from wrapping when
  // fewer arrived.
  EXPECT_TRUE(full.got.ends_with(",\"status\":1}\n"))
      << full.got.substr(full.got.size() - std::min<std::size_t>(full.got.size(), 200));
}

TEST(Driver, PipeModeFiltersAndPrintsNothingElse) {
  // In the CR LF case, b CR CR LF becomes b CR LF: only the second CR is part of a match, and the
  // result is not searched again. The byte 1A passes through like any other. The input with a NUL
  // needs its length given, or the string would end at the NUL.
  struct Case {
    std::vector<const char*> args;
    std::string in, out;
  } cases[] = {
      {{"-p", "old", "new"}, "an old, old story", "an new, new story"},
      {{"-p", "-s", "o", ""}, "foo", "f"},
      {{"f", "a", "b", "-p"}, "banana", "bbnbnb"},
      {{"-p", "x'0d0a'", "x'0a'"}, "a\r\nb\r\r\n\x1a", "a\nb\r\n\x1a"},
      {{"-p", "x'00'", "NUL"}, std::string("a\0b", 3), "aNULb"},
      {{"-p", "abc", "Z"}, "", ""},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args, c.in);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.piped, c.out);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
}

}  // namespace
}  // namespace kelvrep
