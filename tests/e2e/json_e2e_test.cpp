// --json as a script reads it: every line parsed by a real JSON parser
// (Python's), every path's bytes recovered as the manual says, over names
// made to break a naive encoder, with failures of files and directories.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

using test::run_kelvrep;
using test::write_file;

// Reads JSON Lines on standard input; for each object, its members in
// their order, each string as the hex of the bytes it carries (taken back
// from its characters one by one where KEY_bytes says so, else from its
// UTF-8), each number as it is; the _bytes flags, which must be true, left
// out. Fails on anything that is not whole lines of strict JSON.
constexpr char PARSER[] = R"py(import json, sys
data = sys.stdin.buffer.read()
assert data == b"" or data.endswith(b"\n"), "the output ends within a line"
for line in data.split(b"\n")[:-1]:
    o = json.loads(line)
    shown = []
    for k, v in o.items():
        if k.endswith("_bytes"):
            assert v is True and isinstance(o[k[:-6]], str), k
            continue
        if isinstance(v, str):
            b = v.encode("latin-1") if o.get(k + "_bytes") else v.encode("utf-8")
            shown.append(k + "=" + b.hex())
        else:
            shown.append(k + "=" + json.dumps(v))
    print(" ".join(shown))
)py";

bool has_python() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

std::string hex(const std::string& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += DIGITS[static_cast<unsigned char>(c) >> 4];
    out += DIGITS[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// The parser's lines for output.
std::vector<std::string> parsed(const test::TempDir& scratch, const std::string& output) {
  write_file(scratch / "parse.py", PARSER);
  write_file(scratch / "out.jsonl", output);
  const std::string command = "python3 '" + (scratch / "parse.py") + "' < '" + (scratch / "out.jsonl") + "'";
  std::vector<std::string> lines;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return lines;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (pclose(p) != 0) lines.emplace_back("the parser failed");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The objects as the parser shows them.
std::string file(const std::string& path, const std::string& result, int changes, const std::string& backup = "",
                 const std::string& message = "") {
  std::string shown =
      "type=" + hex("file") + " path=" + hex(path) + " result=" + hex(result) + " changes=" + std::to_string(changes);
  if (!backup.empty()) shown += " backup=" + hex(backup);
  if (!message.empty()) shown += " message=" + hex(message);
  return shown;
}

std::string directory(const std::string& path, const std::string& message) {
  return "type=" + hex("directory") + " path=" + hex(path) + " result=" + hex("failed") + " message=" + hex(message);
}

std::string totals(int files, int changes, int failed_files, int failed_directories, int status) {
  return "type=" + hex("totals") + " files=" + std::to_string(files) + " changes=" + std::to_string(changes) +
         " failed_files=" + std::to_string(failed_files) + " failed_directories=" + std::to_string(failed_directories) +
         " status=" + std::to_string(status);
}

// Not UTF-8, a line end, a quote, a backslash, control bytes, a terminal's
// escape; and a name in UTF-8, which goes as text.
const std::string HOSTILE = "sub/bad\xff\nq\"\\\x01\x1b[2J.txt";
const std::string UTF8 = "\xe5\x90\x8d\xe5\x89\x8d.txt";

void make_tree(const std::string& top) {
  test::Tree t;
  t.add("a.txt", "colour colour");
  t.add("ro.txt", test::File("colour").mode(0444));
  t.add("-dash.txt", "colour");
  t.add(UTF8, "colour");
  t.add("sub/plain.txt", "nothing");
  t.add(HOSTILE, "colour");
  t.add("locked/x.txt", "colour");
  t.write(top);
}

// On one worker and on several, each a test of its own.
class JsonE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, JsonE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(JsonE2E, EveryFileAndFailedDirectoryIsAnObjectAScriptReadsBackByteForByte) {
  if (!has_python()) GTEST_SKIP() << "needs python3";
  test::TempDir scratch;
  const std::string locked_fault = "open:0:EACCES:=locked";
  struct Case {
    std::vector<std::string> args;
    std::string fault;
    std::string input;  // the list, for --files0-from=-
    // Given the tree's top, as directories are named.
    std::vector<std::string> (*objects)(const std::string& top);
    int status;
  };
  const Case cases[] = {
      {{"--json", "--keep-going", "--backup=simple", "-s", "*.txt", "colour", "color"},
       locked_fault,
       "",
       [](const std::string& top) {
         return std::vector<std::string>{
             directory(top + "/locked", "Could not enter directory " + top + "/locked: Permission denied"),
             file(HOSTILE, "changed", 1, HOSTILE + "~"),
             file("sub/plain.txt", "unchanged", 0),
             file("-dash.txt", "changed", 1, "-dash.txt~"),
             file("a.txt", "changed", 2, "a.txt~"),
             file("ro.txt", "failed", 1, "", "Could not delete original ro.txt! (the file is read-only)"),
             file(UTF8, "changed", 1, UTF8 + "~"),
             totals(6, 6, 1, 1, 1),
         };
       },
       1},
      {{"--json", "--dry-run", "--keep-going", "-s", "*.txt", "colour", "color"},
       locked_fault,
       "",
       [](const std::string& top) {
         return std::vector<std::string>{
             directory(top + "/locked", "Could not enter directory " + top + "/locked: Permission denied"),
             file(HOSTILE, "would-change", 1),
             file("sub/plain.txt", "unchanged", 0),
             file("-dash.txt", "would-change", 1),
             file("a.txt", "would-change", 2),
             file("ro.txt", "failed", 1, "", "Could not delete original ro.txt! (the file is read-only)"),
             file(UTF8, "would-change", 1),
             totals(6, 6, 1, 1, 1),
         };
       },
       1},
      // The first failure ends the run, and the totals still come; -q
      // silences nothing of the JSON.
      {{"-q", "--json", "-s", "*.txt", "colour", "color"},
       locked_fault,
       "",
       [](const std::string& top) {
         return std::vector<std::string>{
             directory(top + "/locked", "Could not enter directory " + top + "/locked: Permission denied"),
             totals(0, 0, 0, 1, 1),
         };
       },
       1},
      {{"--json", "--keep-going", "--files0-from=-", "colour", "color"},
       "",
       std::string("a.txt") + '\0' + "no-dir/x.txt" + '\0' + HOSTILE + '\0' + "sub/plain.txt",
       [](const std::string&) {
         return std::vector<std::string>{
             file("a.txt", "changed", 2),
             file("no-dir/x.txt", "failed", 0, "", "Could not enter directory no-dir/: No such file or directory"),
             file(HOSTILE, "changed", 1),
             file("sub/plain.txt", "unchanged", 0),
             totals(3, 3, 1, 0, 1),
         };
       },
       1},
      // A run that finds no file tells so on standard error only.
      {{"--json", "sub/*.none", "colour", "color"},
       "",
       "",
       [](const std::string&) { return std::vector<std::string>{totals(0, 0, 0, 0, 0)}; },
       0},
  };
  for (const Case& c : cases) {
    test::TempDir t;
    const std::string top = test::real_path(t.path());
    make_tree(top);
    test::RunOptions options{.cwd = top, .input = c.input, .workers = GetParam()};
    if (!c.fault.empty()) options.env = test::fault_env(c.fault);
    const test::RunResult r = run_kelvrep(c.args, options);
    const std::string what = c.args.front() + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_EQ(parsed(scratch, r.out), c.objects(top)) << what << "\n" << r.out;
  }
}

TEST_P(JsonE2E, AnInterruptedRunHasAnObjectForEveryFileItChanged) {
  if (!has_python()) GTEST_SKIP() << "needs python3";
  // The signal comes during the first rename, and takes effect once the
  // rename is done: the file has its new content, so its object is there.
  test::TempDir scratch;
  test::TempDir t;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(t / n, "colour");
  const test::RunResult r =
      run_kelvrep({"--json", "*.txt", "colour", "color"},
                  {.cwd = t.path(), .env = test::hook_env("rename:1", "kill -TERM $PPID"), .workers = GetParam()});
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  std::vector<std::string> changed;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    if (test::read_file(t / n) == "color") changed.push_back(file(n, "changed", 1));
  }
  EXPECT_EQ(changed.size(), 1u);
  EXPECT_EQ(parsed(scratch, r.out), changed) << r.out;
}

TEST(JsonE2E, MessagesStillGoToStandardErrorAndTheFileIsNamedAsInTheList) {
  test::TempDir t;
  make_tree(t.path());
  const test::RunResult r = run_kelvrep({"--json", "--keep-going", "sub/*.txt", "colour", "color"}, {.cwd = t.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A name is never escaped as the text report escapes it for a terminal.
  EXPECT_EQ(
      r.out,
      "{\"type\":\"file\",\"path\":\"sub/bad\\u00ff\\nq\\\"\\\\\\u0001\\u001b[2J.txt\",\"path_bytes\":true,"
      "\"result\":\"changed\",\"changes\":1}\n"
      "{\"type\":\"file\",\"path\":\"sub/plain.txt\",\"result\":\"unchanged\",\"changes\":0}\n"
      "{\"type\":\"totals\",\"files\":2,\"changes\":1,\"failed_files\":0,\"failed_directories\":0,\"status\":0}\n");
  const test::RunResult ro = run_kelvrep({"--json", "ro.txt", "colour", "color"}, {.cwd = t.path()});
  EXPECT_EQ(ro.status, 1);
  EXPECT_EQ(ro.err, "Could not delete original ro.txt! (the file is read-only)\n");
  EXPECT_EQ(
      ro.out,
      "{\"type\":\"file\",\"path\":\"ro.txt\",\"result\":\"failed\",\"changes\":1,"
      "\"message\":\"Could not delete original ro.txt! (the file is read-only)\"}\n"
      "{\"type\":\"totals\",\"files\":1,\"changes\":1,\"failed_files\":1,\"failed_directories\":0,\"status\":1}\n");
}

}  // namespace
