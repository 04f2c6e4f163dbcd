// Faults made to happen to the real binary: failing calls (through the
// preloaded fault library), full disks, file-size limits, kills. After each,
// every file holds its whole old or its whole new content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <random>

#include "support/report.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::temp_files;
using test::write_file;

const std::string OLD = "an old value, old";
const std::string NEW = "an new value, new";

struct FaultCase {
  const char* fault;
  std::string err;  // the whole of standard error
  int changes = 2;  // in the summary: a pass that completed counts
};

// a.txt, b.txt and c.txt each hold OLD; every fault is aimed at b.txt.
TEST(FaultsE2E, EachFailingCallStopsTheRunAndKeepsEveryFileWhole) {
  const FaultCase cases[] = {
      {"open:0:EACCES:b.txt", "Could not open b.txt! (Permission denied)\n"},
      {"create:after=open/b.txt:EACCES", "Could not create new file b.txt! (Permission denied)\n"},
      {"read:1:EIO:b.txt", "Error reading input file b.txt: Input/output error\n"},
      {"write:after=open/b.txt:ENOSPC:.CTN", "Error writing output file b.txt: No space left on device\n"},
      {"close:after=open/b.txt:EIO:(unnamed).CTN", "Error writing output file b.txt: Input/output error\n", 4},
      {"fdatasync:after=open/b.txt:EIO:.CTN", "Error writing output file b.txt: Input/output error\n", 4},
      {"fchmod:after=open/b.txt:EPERM",
       "Could not give the new file the permissions of b.txt: Operation not permitted\n", 4},
  };
  for (const FaultCase& c : cases) {
    test::TempDir d;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, OLD);
    test::RunResult r = run_kelvrep({"*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env(c.fault)});
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_EQ(r.err, c.err) << c.fault;
    const std::string summary = "Processed 1 file(s) for a total of " + std::to_string(c.changes) + " changes.";
    EXPECT_NE(r.out.find(summary), std::string::npos) << c.fault << r.out;
    EXPECT_EQ(read_file(d / "a.txt"), NEW) << c.fault;
    EXPECT_EQ(read_file(d / "b.txt"), OLD) << c.fault;
    EXPECT_EQ(read_file(d / "c.txt"), OLD) << c.fault;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << c.fault;
  }
}

TEST(FaultsE2E, AWriteAccessRefusedIsToldWithItsCause) {
  // The mode lets the file be written, but the system refuses the access:
  // the file is refused as read-only, with the system's reason.
  const struct {
    const char* fault;
    const char* reason;
  } cases[] = {
      {"access:1:EACCES:=b.txt", "Permission denied"},
      {"access:1:EROFS:=b.txt", "Read-only file system"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    for (const char* n : {"a.txt", "b.txt"}) write_file(d / n, OLD);
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env(c.fault)});
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_EQ(r.err, "Could not delete original b.txt! (" + std::string(c.reason) + ")\n") << c.fault;
    EXPECT_EQ(read_file(d / "a.txt"), NEW) << c.fault;
    EXPECT_EQ(read_file(d / "b.txt"), OLD) << c.fault;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << c.fault;
  }
}

TEST(FaultsE2E, TemporaryFileThatCannotBeDeletedIsNamed) {
  // A new file that failed before it had a name leaves nothing; one whose
  // rename was refused has a name, and one that cannot even be deleted
  // then is named in the report.
  test::TempDir d;
  const std::string content = OLD + std::string(1 << 20, '.');
  write_file(d / "b.txt", content);
  test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::fault_env("read:after=read/b.txt:EIO:b.txt;unlink:1:EACCES:.CTN")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error reading input file b.txt: Input/output error\n");
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});

  r = run_kelvrep({"-q", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::fault_env("rename:1:EPERM:=b.txt;unlink:1:EACCES:.CTN")});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> temps = temp_files(d.path());
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(r.err, "Could not delete temporary file " + temps[0] + ": Permission denied\n\nERROR! COULD NOT RENAME " +
                       temps[0] + " to b.txt!!! (Operation not permitted)\nb.txt is unchanged; the new content is " +
                       "discarded.\n\n");
  EXPECT_TRUE(read_file(d / "b.txt") == content);
}

TEST(FaultsE2E, AFaultAimedAtAWholeNameMissesTheNamesThatHoldIt) {
  // "=b.txt" is b.txt alone, not ab.txt, which comes first.
  test::TempDir d;
  for (const char* n : {"ab.txt", "b.txt"}) write_file(d / n, OLD);
  const test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("rename:1:EPERM:=b.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(".CTN to b.txt!!! (Operation not permitted)\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(d / "ab.txt"), NEW);
  EXPECT_EQ(read_file(d / "b.txt"), OLD);
}

TEST(FaultsE2E, LateFirstOccurrenceCopiesTheUnchangedBeginning) {
  // The first occurrence comes after several chunks: what came before is
  // copied by the kernel, or by reading and writing where it will not; a
  // copy that fails otherwise fails the file as a failed write does.
  const std::string before(200000, 'x');
  for (const char* fault :
       {"none:1:EIO", "copy_file_range:1:EXDEV", "copy_file_range:1:ENOSYS", "copy_file_range:1:ENOTSUP"}) {
    test::TempDir d;
    write_file(d / "big.txt", before + "old" + before);
    test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env(fault)});
    EXPECT_EQ(r.status, 0) << fault << r.err;
    EXPECT_TRUE(read_file(d / "big.txt") == before + "new" + before) << fault;
  }
  const struct {
    const char* fault;
    const char* err;
  } failing[] = {
      {"copy_file_range:1:EXDEV:big.txt;pread:1:EIO:big.txt", "Error reading input file big.txt: Input/output error\n"},
      {"copy_file_range:1:EIO:big.txt", "Error writing output file big.txt: Input/output error\n"},
      {"copy_file_range:1:ENOSPC:big.txt", "Error writing output file big.txt: No space left on device\n"},
  };
  for (const auto& f : failing) {
    test::TempDir d;
    write_file(d / "big.txt", before + "old");
    test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env(f.fault)});
    EXPECT_EQ(r.status, 1) << f.fault;
    EXPECT_EQ(r.err, f.err);
    EXPECT_TRUE(read_file(d / "big.txt") == before + "old") << f.fault;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
  }
}

TEST(FaultsE2E, DirectoriesThatCannotBeEnteredOrSearched) {
  test::TempDir d;
  test::make_dir(d / "sub");
  write_file(d / "sub/a.txt", OLD);
  write_file(d / "a.txt", OLD);

  test::RunResult r =
      run_kelvrep({"sub/*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("open:1:EACCES:/sub")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not enter directory sub: Permission denied\n");

  r = run_kelvrep({"-s", "-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("open:0:EACCES:/sub")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not enter directory "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/sub: Permission denied\n"), std::string::npos) << r.err;

  r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("opendir:1:EMFILE")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Could not search directory ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;

  EXPECT_EQ(read_file(d / "a.txt"), OLD);
  EXPECT_EQ(read_file(d / "sub/a.txt"), OLD);
}

// On one worker and on several, each a test of its own.
class FaultsE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, FaultsE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(FaultsE2E, DirectoryThatCannotBeFlushedIsReported) {
  // Its files are renamed; that the renames may not last is a failure.
  const int workers = GetParam();
  test::TempDir d;
  for (const char* n : {"a.txt", "b.txt"}) write_file(d / n, OLD);
  test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"},
                                  {.cwd = d.path(), .env = test::fault_env("fsync:1:EIO"), .workers = workers});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not flush directory " + test::real_path(d.path()) + ": Input/output error\n");
  EXPECT_EQ(read_file(d / "a.txt"), NEW);
  EXPECT_EQ(read_file(d / "b.txt"), NEW);
}

TEST_P(FaultsE2E, FileSizeLimit) {
  const int workers = GetParam();
  test::TempDir d;
  const std::string big(100000, 'o');
  write_file(d / "big.txt", big);
  test::RunResult r =
      run_kelvrep({"-q", "*.txt", "o", "0"}, {.cwd = d.path(), .file_size_limit = 50000, .workers = workers});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing output file big.txt: File too large\n");
  EXPECT_TRUE(read_file(d / "big.txt") == big);
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

TEST(FaultsE2E, FileSizeLimitInPipeMode) {
  // Pipe mode into a file: the same failure, told.
  test::TempDir d;
  const std::string big(100000, 'o');
  const int out = open((d / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  test::RunResult r = run_kelvrep({"-p", "o", "0"}, {.input = big, .stdout_fd = out, .file_size_limit = 50000});
  close(out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing standard output: File too large\n");
}

TEST(FaultsE2E, LargeFileThatCannotBeWrittenWholeIsLeftAsItWas) {
  // Mapped, and written on a thread of its own while it is scanned: the
  // failure is the same, and so is what is left.
  std::string big;
  while (big.size() < (16u << 20)) big += "an old line, and more of it\n";
  const struct {
    const char* fault;
    long long file_size_limit;
    std::string err;
  } cases[] = {
      {"write:1:ENOSPC:.CTN", -1, "Error writing output file big.txt: No space left on device\n"},
      {"write:9:ENOSPC:.CTN", -1, "Error writing output file big.txt: No space left on device\n"},
      {"none:1:EIO", 4 << 20, "Error writing output file big.txt: File too large\n"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    write_file(d / "big.txt", big);
    test::RunResult r = run_kelvrep(
        {"-q", "*.txt", "old", "new"},
        {.cwd = d.path(), .env = test::fault_env(c.fault), .file_size_limit = c.file_size_limit, .processors = 0});
    EXPECT_EQ(r.status, 1) << c.fault;
    EXPECT_EQ(r.err, c.err) << c.fault;
    EXPECT_TRUE(read_file(d / "big.txt") == big) << c.fault;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << c.fault;
  }
}

TEST(FaultsE2E, ReportThatCannotBeWritten) {
  test::TempDir d;
  write_file(d / "a.txt", OLD);
  // The work is done, but a report that never arrived is no success.
  int full = open("/dev/full", O_WRONLY);
  test::RunResult r = run_kelvrep({"*.txt", "old", "new"}, {.cwd = d.path(), .stdout_fd = full});
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing standard output: No space left on device\n");
  EXPECT_EQ(read_file(d / "a.txt"), NEW);

  // A failure stays a failure, whatever happens to the report.
  write_file(d / "ro.txt", NEW, 0444);
  full = open("/dev/full", O_WRONLY);
  r = run_kelvrep({"*.txt", "new", "newer"}, {.cwd = d.path(), .stdout_fd = full});
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not delete original ro.txt! (the file is read-only)\n"), std::string::npos) << r.err;
}

TEST(FaultsE2E, ListOrDiffThatCannotBeWritten) {
  // Standard output closed (>&-) or full: the list or the diff never
  // arrived, which fails the run; with nothing to show, nothing is lost.
  const std::vector<std::string> asks[] = {{"--list"}, {"--list", "--null"}, {"--diff"}};
  for (const std::vector<std::string>& ask : asks) {
    for (const bool closed : {true, false}) {
      const std::string what = ask.back() + (closed ? " closed" : " full");
      test::TempDir d;
      write_file(d / "a.txt", OLD);
      std::vector<std::string> args = ask;
      for (const char* a : {"*.txt", "old", "new"}) args.emplace_back(a);
      const int full = open("/dev/full", O_WRONLY);
      const test::RunOptions options =
          closed ? test::RunOptions{.cwd = d.path(), .through = {"sh", "-c", "exec \"$0\" \"$@\" >&-"}}
                 : test::RunOptions{.cwd = d.path(), .stdout_fd = full};
      test::RunResult r = run_kelvrep(args, options);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, closed ? "Error writing standard output: Bad file descriptor\n"
                              : "Error writing standard output: No space left on device\n")
          << what;
      args[args.size() - 2] = "absent";
      r = run_kelvrep(args, options);
      close(full);
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(r.err, "") << what;
    }
  }
}

TEST(FaultsE2E, LongOutputThatCannotBeWrittenGivesTheSystemsReason) {
  // More than the stream holds goes to the disk in one write, around the
  // stream's buffer: its failure is the one told.
  for (const char* ask : {"--json", "--list"}) {
    test::TempDir d;
    for (int i = 0; i < 300; ++i) write_file(d / ("a-file-with-a-longer-name-" + std::to_string(i) + ".txt"), OLD);
    const int full = open("/dev/full", O_WRONLY);
    const test::RunResult r = run_kelvrep({ask, "*.txt", "old", "new"}, {.cwd = d.path(), .stdout_fd = full});
    close(full);
    EXPECT_EQ(r.status, 1) << ask;
    EXPECT_EQ(r.err, "Error writing standard output: No space left on device\n") << ask;
  }
}

// Runs the binary with standard output closed or on a pipe whose reader
// has gone.
int run_with_stdout(const std::vector<const char*>& args, const std::string& cwd, bool closed) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    close(p[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(devnull);
    if (closed) {
      close(1);
    } else {
      dup2(p[0], 1);  // reading end: every write fails
      int q[2];
      if (pipe(q) != 0) _exit(125);
      dup2(q[1], 1);
      close(q[0]);  // no reader any more
    }
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv = {const_cast<char*>(test::kelvrep_binary())};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[0]);
  close(p[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FaultsE2E, ClosedOrBrokenStandardOutput) {
  test::TempDir d;
  for (int i = 0; i < 50; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), OLD);
  // Closed: the files opened must not take its number and get the report.
  EXPECT_EQ(run_with_stdout({"*.txt", "old", "new"}, d.path(), true), 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt")), NEW);
  EXPECT_EQ(run_with_stdout({"-q", "*.txt", "new", "old"}, d.path(), true), 0);  // nothing to report
  // A reader that went away does not cut the run off half-way.
  EXPECT_EQ(run_with_stdout({"*.txt", "old", "new"}, d.path(), false), 1);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt")), NEW);
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

TEST(FaultsE2E, KilledAtRandomMomentsEveryFileIsWholeOldOrWholeNew) {
  test::TempDir d;
  std::string old_content;
  while (old_content.size() < 4 * 1024 * 1024) old_content += "some old text, then some more\r\n";
  std::string new_content;
  for (std::size_t i = 0; i < old_content.size(); ++i) {
    if (old_content.compare(i, 3, "old") == 0) {
      new_content += "NEW!";
      i += 2;
    } else {
      new_content += old_content[i];
    }
  }
  std::mt19937 rng(31337);
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 4; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), old_content);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(d.path().c_str()) != 0) _exit(126);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(test::kelvrep_binary(), test::kelvrep_binary(), "*.txt", "old", "NEW!", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(rng() % 60000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 4; ++i) {
      const std::string got = read_file(d / ("f" + std::to_string(i) + ".txt"));
      EXPECT_TRUE(got == old_content || got == new_content)
          << "round " << round << " file " << i << " has " << got.size() << " bytes";
    }
    for (const std::string& t : temp_files(d.path())) unlink((d / t).c_str());
  }
}

}  // namespace

namespace {

TEST_P(FaultsE2E, WhereNoFileWithoutANameCanBeMadeANamedOneServes) {
  // Some file systems (FAT, some FUSE mounts) refuse a file without a
  // name: the new file then has a temporary name from the start, in its
  // turn. Ahead of its turn, the file is prepared again in its turn.
  const int workers = GetParam();
  test::TempDir d;
  for (int i = 0; i < 12; ++i) write_file(d / ("f" + std::to_string(i + 10) + ".txt"), OLD);
  const test::RunResult r = run_kelvrep(
      {"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("create:1:ENOTSUP"), .workers = workers});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(read_file(d / ("f" + std::to_string(i + 10) + ".txt")), NEW);
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

TEST_P(FaultsE2E, ANamedTemporaryFileGoesWhenItsPassFailsOrTheRunIsInterrupted) {
  // No file without a name can be made: each new file has a temporary name
  // from the start. A write to b.txt's that fails, or a signal at the first
  // write to a.txt's, leaves no temporary file and every original whole.
  const struct {
    const char* what;
    std::string fault, hook;
    int status;
    std::string err;
    const char* a_after;
  } cases[] = {
      {"a failed write", "write:after=open/b.txt:ENOSPC:.CTN", "", 1,
       "Error writing output file b.txt: No space left on device\n", "an new value, new"},
      {"an interruption", "", "write:1:.CTN", 128 + SIGTERM, "", "an old value, old"},
  };
  const int workers = GetParam();
  for (const auto& c : cases) {
    test::TempDir d;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, OLD);
    std::vector<std::string> env =
        test::fault_env("create:0:ENOTSUP:(unnamed)" + (c.fault.empty() ? "" : ";" + c.fault));
    if (!c.hook.empty()) {
      env.push_back("KELVREP_HOOK=" + c.hook);
      env.push_back("KELVREP_HOOK_RUN=kill -TERM $PPID");
    }
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = env, .workers = workers});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(read_file(d / "a.txt"), c.a_after) << c.what;
    EXPECT_EQ(read_file(d / "b.txt"), OLD) << c.what;
    EXPECT_EQ(read_file(d / "c.txt"), OLD) << c.what;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << c.what;
  }
}

}  // namespace

namespace {

TEST(FaultsE2E, ARunThatCannotStartThreadsGoesOnWithoutThem) {
  // A user held to one or a few processes: the run takes the threads it
  // can have, down to none, and says nothing of it. (Root is not held.)
  if (geteuid() != 0) GTEST_SKIP() << "a limit on another user's threads is set as root";
  for (const long long limit : {2, 4}) {
    test::TempDir d;
    test::make_dir(d / "sub");
    for (int i = 0; i < 12; ++i) {
      write_file(d / ("f" + std::to_string(i) + ".txt"), OLD, 0666);
      write_file(d / ("sub/g" + std::to_string(i) + ".txt"), OLD, 0666);
    }
    write_file(d / "big.txt", OLD + std::string(9 << 20, '.'), 0666);  // written behind its scan
    ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod((d / "sub").c_str(), 0777), 0);
    // A user of its own, no other test's, so that no other processes count;
    // the files are that user's, as an ordinary user's run replaces only its own.
    constexpr unsigned USER = 4250;
    for (const std::string& f : {d / "big.txt", d / "sub"}) ASSERT_EQ(chown(f.c_str(), USER, USER), 0);
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(chown((d / ("f" + std::to_string(i) + ".txt")).c_str(), USER, USER), 0);
      ASSERT_EQ(chown((d / ("sub/g" + std::to_string(i) + ".txt")).c_str(), USER, USER), 0);
    }
    const test::RunResult r = run_kelvrep(
        {"-s", "-q", "*.txt", "old", "new"},
        {.cwd = d.path(), .unprivileged = true, .uid = USER, .gid = USER, .processes_limit = limit, .workers = 8});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    EXPECT_EQ(r.status, 0) << limit << r.err;
    EXPECT_EQ(r.err, "") << limit;
    EXPECT_EQ(read_file(d / "f11.txt"), NEW) << limit;
    EXPECT_EQ(read_file(d / "sub/g0.txt"), NEW) << limit;
    EXPECT_EQ(read_file(d / "big.txt").substr(0, NEW.size()), NEW) << limit;
  }
}

}  // namespace

namespace {

TEST(FaultsE2E, AFileSystemThatKeepsNoModesIsNoFailureWhereTheModeIsAlreadyRight) {
  // A FAT mount gives every file one mode and refuses to change it: where
  // the new file has the original's mode already, nothing needs changing;
  // where it has not, the file fails rather than get another mode.
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    test::TempDir d;
    write_file(d / "a.txt", OLD, mode);
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("fchmod:1:ENOSYS")});
    const bool same = mode == 0600;  // what a new file is made with
    EXPECT_EQ(r.status, same ? 0 : 1) << mode << r.err;
    EXPECT_EQ(read_file(d / "a.txt"), same ? NEW : OLD) << mode;
    if (!same) {
      EXPECT_EQ(r.err, "Could not give the new file the permissions of a.txt: Function not implemented\n");
    }
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << mode;
  }
}

}  // namespace

namespace {

TEST(FaultsE2E, ALogOfBothStreamsShowsEachFailureAfterItsFile) {
  // > log 2>&1: the report lines are written out before each message.
  test::TempDir d;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, OLD);
  const int log = open((d / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(log, 0);
  const test::RunResult r =
      run_kelvrep({"*.txt", "old", "new"},
                  {.cwd = d.path(), .stdout_fd = log, .err_to_out = true, .env = test::fault_env("read:1:EIO:b.txt")});
  close(log);
  EXPECT_EQ(r.status, 1);
  const std::string text = read_file(d / "log");
  const std::size_t line = text.find(test::report::processing("b.txt"));
  const std::size_t failure = text.find("Error reading input file b.txt: Input/output error\n");
  ASSERT_NE(line, std::string::npos) << text;
  ASSERT_NE(failure, std::string::npos) << text;
  EXPECT_LT(line, failure) << text;
  EXPECT_LT(text.find(test::report::processing("a.txt")), line) << text;
}

}  // namespace
