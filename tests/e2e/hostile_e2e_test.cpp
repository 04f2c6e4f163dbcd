// The real binary among other users and programs: files and directories
// renamed, replaced or linked under a run, a second run at once, signals,
// loops, extended attributes, names made to drive a terminal. Each race is
// made to happen at a chosen call by the fault library's hook.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::temp_files;
using test::write_file;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A shell word for path.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// On one worker and on several, each a test of its own.
class HostileE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, HostileE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(HostileE2E, WalkThatIsMovedAwayStopsInsteadOfFollowingALink) {
  // While the walk works in D/A/B, B is moved away and A becomes a link to
  // a directory outside the tree. Going back up must not follow it. Within
  // a limit of 100 open files no scout runs, and the first file opened is
  // the walk's own; with one, a worker's open ahead may come first.
  const int workers = GetParam();
  for (const long long open_files : {100LL, -1LL}) {
    test::TempDir t;
    const std::string top = test::real_path(t.path());
    for (const char* dir : {"D", "D/A", "D/A/B", "outside"}) test::make_dir(top + "/" + dir);
    for (const char* f : {"D/A/B/f.txt", "D/A/f.txt", "D/f.txt", "outside/f.txt"}) write_file(top + "/" + f, "old");
    const std::string attack = "mv " + quoted(top + "/D/A/B") + " " + quoted(top + "/moved") + " && mv " +
                               quoted(top + "/D/A") + " " + quoted(top + "/D/A.old") + " && ln -s " +
                               quoted(top + "/outside") + " " + quoted(top + "/D/A");
    test::RunResult r = run_kelvrep({"-s", "-q", "*.txt", "old", "new"}, {.cwd = top + "/D",
                                                                          .env = test::hook_env("open:1:f.txt", attack),
                                                                          .open_files_limit = open_files,
                                                                          .workers = workers});
    EXPECT_EQ(read_file(top + "/outside/f.txt"), "old");
    for (const char* dir : {"D", "D/A.old", "moved", "outside"})
      EXPECT_EQ(temp_files(top + "/" + dir), std::vector<std::string>{}) << dir;
    if (open_files < 0) continue;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Could not return to directory " + top + "/D/A: " + top + "/D/A/B was moved out of it during the walk\n");
    EXPECT_EQ(read_file(top + "/moved/f.txt"), "new");  // processed before the move was noticed
    EXPECT_EQ(read_file(top + "/D/A.old/f.txt"), "old");
    EXPECT_EQ(read_file(top + "/D/f.txt"), "old");
  }
}

TEST(HostileE2E, DirectoryLoopIsNotWalked) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  // D/x/loop shows D itself again, or the directory above D.
  for (bool above : {false, true}) {
    test::TempDir t;
    const std::string top = test::real_path(t.path());
    test::make_dir(top + "/D");
    test::make_dir(top + "/D/x");
    test::make_dir(top + "/D/x/loop");
    write_file(top + "/D/f.txt", "a");
    write_file(top + "/g.txt", "a");
    const std::string again = above ? top : top + "/D";
    test::RunResult r = run_kelvrep(
        {"-s", "-q", "*.txt", "a", "aa"},
        {.cwd = top + "/D",
         .through = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                     "mount --bind " + quoted(again) + " " + quoted(top + "/D/x/loop") + " && exec \"$0\" \"$@\""}});
    if (r.status == 1 && contains(r.err, "unshare")) GTEST_SKIP() << "no mount namespace here: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Not entering directory " + top + "/D/x/loop: it is " + again + " again (a directory loop)\n");
    EXPECT_EQ(read_file(top + "/D/f.txt"), "a");  // never processed twice; here not at all
    EXPECT_EQ(read_file(top + "/g.txt"), "a");
  }
}

struct RaceCase {
  const char* what;
  std::string attack;  // run in the directory, just before the new file gets the original's permissions
  std::string err;     // what standard error says, with T for the temporary name
  std::string b_after;
  bool temp_stays;  // the name holds somebody else's file
};

TEST_P(HostileE2E, FilesChangedOrReplacedDuringTheRewriteAreNeverLost) {
  const std::string big = "old" + std::string(300000, '.');
  const RaceCase cases[] = {
      {"temporary name replaced", "printf tiny > planted && for t in *.CTN; do mv planted \"$t\"; done",
       "Did not replace b.txt: its temporary file T was replaced by another program; b.txt is unchanged\n", big, true},
      {"original written in place", "printf 'written meanwhile' > b.txt",
       "Did not replace b.txt: another program changed it while it was being rewritten; it is left as that program "
       "made it\n",
       "written meanwhile", false},
      {"original replaced", "printf 'replaced meanwhile' > x && mv x b.txt",
       "Did not replace b.txt: another program changed it while it was being rewritten; it is left as that program "
       "made it\n",
       "replaced meanwhile", false},
      {"original removed", "rm b.txt",
       "Did not replace b.txt: another program changed it while it was being rewritten; it is left as that program "
       "made it\n",
       "", false},
      {"original's mode changed", "chmod 600 b.txt",
       "Did not replace b.txt: another program changed it while it was being rewritten; it is left as that program "
       "made it\n",
       big, false},
      // Whether it may be replaced was asked before: the change time tells.
      {"original made read-only", "chmod 444 b.txt",
       "Did not replace b.txt: another program changed it while it was being rewritten; it is left as that program "
       "made it\n",
       big, false},
  };
  // In turn, and prepared ahead by workers: with enough files after b.txt
  // the directory's files go to them.
  const int workers = GetParam();
  for (const RaceCase& c : cases) {
    test::TempDir d;
    write_file(d / "a.txt", "old");
    write_file(d / "b.txt", big);
    write_file(d / "c.txt", "old");
    const int more = workers > 1 ? 8 : 0;
    for (int i = 0; i < more; ++i) write_file(d / ("d" + std::to_string(i) + ".txt"), "old");
    // Once b.txt's new file has its name, just before the checks: the
    // look at its temporary name.
    test::RunResult r = run_kelvrep(
        {"-q", "*.txt", "old", "new"},
        {.cwd = d.path(), .env = test::hook_env("stat:after=rename/=a.txt:.CTN", c.attack), .workers = workers});
    EXPECT_EQ(r.status, 1) << c.what;
    const std::vector<std::string> temps = temp_files(d.path());
    std::string err = c.err;
    if (c.temp_stays) {
      ASSERT_EQ(temps.size(), 1u) << c.what;
      err.replace(err.find('T'), 1, temps[0]);
      EXPECT_EQ(read_file(d / temps[0]), "tiny") << c.what;
    } else {
      EXPECT_EQ(temps, std::vector<std::string>{}) << c.what;
    }
    EXPECT_EQ(r.err, err) << c.what;
    EXPECT_EQ(read_file(d / "a.txt"), "new") << c.what;
    if (test::exists(d / "b.txt")) {
      EXPECT_TRUE(read_file(d / "b.txt") == c.b_after) << c.what;
    }
    EXPECT_EQ(test::exists(d / "b.txt"), !c.b_after.empty()) << c.what;
    EXPECT_EQ(read_file(d / "c.txt"), "old") << c.what;
    if (more > 0) {
      EXPECT_EQ(read_file(d / "d7.txt"), "old") << c.what;
    }
  }
}

TEST(HostileE2E, TwoRunsAtOnceLeaveEachOthersFilesAlone) {
  // A second run starts while the first holds a.txt and its temporary
  // file, once that has its name.
  for (const char* second_spec : {"a.txt", "*.CTN"}) {
    test::TempDir d;
    write_file(d / "a.txt", "old" + std::string(100000, '.'));
    const std::string second = std::string(test::kelvrep_binary()) + " -q '" + second_spec +
                               "' old other > second.out 2> second.err; echo $? > second.status";
    test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::hook_env("stat:1:.CTN", second)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(d / "a.txt") == "new" + std::string(100000, '.')) << second_spec;
    EXPECT_EQ(read_file(d / "second.status"), "1\n") << second_spec;
    const std::string err = read_file(d / "second.err");
    EXPECT_EQ(err.rfind("Could not open ", 0), 0u) << err;
    EXPECT_TRUE(contains(err, "! (locked by another run of kelvrep or another program)\n")) << err;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << second_spec;
  }
}

// The binary form of a POSIX access ACL: (tag, permissions, id) entries.
std::string acl_blob(std::initializer_list<std::array<unsigned, 3>> entries) {
  std::string b;
  auto put = [&b](unsigned v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return b;
}

constexpr unsigned USER_OBJ = 1, USER = 2, GROUP_OBJ = 4, MASK = 0x10, OTHER = 0x20, NONE = 0xFFFFFFFFu;
const char* const ACL = "system.posix_acl_access";
const char* const DEFAULT_ACL = "system.posix_acl_default";

std::string attribute(const std::string& path, const char* name) {
  char buf[4096];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(HostileE2E, AclsAndExtendedAttributesAreCarriedNeverWidened) {
  // Mode 640 with u:1234:rw shows as 660: the mask. Without the ACL the
  // group would gain write access.
  const std::string acl =
      acl_blob({{USER_OBJ, 6, NONE}, {USER, 6, 1234}, {GROUP_OBJ, 4, NONE}, {MASK, 6, NONE}, {OTHER, 0, NONE}});
  for (bool unprivileged : {false, true}) {
    test::TempDir d;
    test::make_dir(d / "w");
    // The directory hands a wider ACL to new files; a file without one must not get it.
    const std::string wide =
        acl_blob({{USER_OBJ, 7, NONE}, {USER, 7, 4321}, {GROUP_OBJ, 7, NONE}, {MASK, 7, NONE}, {OTHER, 7, NONE}});
    write_file(d / "w/acl.txt", "old", 0640);
    write_file(d / "w/plain.txt", "old", 0640);
    if (setxattr((d / "w/acl.txt").c_str(), ACL, acl.data(), acl.size(), 0) != 0 ||
        setxattr((d / "w").c_str(), DEFAULT_ACL, wide.data(), wide.size(), 0) != 0) {
      GTEST_SKIP() << "this file system keeps no ACLs";
    }
    ASSERT_EQ(setxattr((d / "w/plain.txt").c_str(), "user.note", "kept", 4, 0), 0);
    test::give_away(d.path());
    test::RunResult r = run_kelvrep({"-q", "w/*.txt", "old", "new"}, {.cwd = d.path(), .unprivileged = unprivileged});
    if (unprivileged && test::out_of_reach(r)) GTEST_SKIP() << "the binary is out of an ordinary user's reach";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(d / "w/acl.txt"), "new");
    EXPECT_EQ(attribute(d / "w/acl.txt", ACL), acl) << unprivileged;
    EXPECT_EQ(mode_of(d / "w/acl.txt"), 0660u) << unprivileged;
    EXPECT_EQ(attribute(d / "w/plain.txt", ACL), "") << unprivileged;
    EXPECT_EQ(mode_of(d / "w/plain.txt"), 0640u) << unprivileged;
    EXPECT_EQ(attribute(d / "w/plain.txt", "user.note"), "kept") << unprivileged;
  }
}

TEST(HostileE2E, AttributeThatCannotBeCarriedFailsTheFile) {
  test::TempDir d;
  write_file(d / "a.txt", "old");
  write_file(d / "b.txt", "old");
  ASSERT_EQ(setxattr((d / "b.txt").c_str(), "user.note", "kept", 4, 0), 0);
  test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("fsetxattr:1:ENOTSUP")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not give the new file the extended attribute user.note of b.txt: Operation not supported\n");
  EXPECT_EQ(read_file(d / "a.txt"), "new");
  EXPECT_EQ(read_file(d / "b.txt"), "old");
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

TEST(HostileE2E, FileCapabilitiesAreDroppedAsAWriteDropsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "setting a capability needs root";
  test::TempDir d;
  write_file(d / "tool", "old", 0755);
  // Version 2 capability data: cap_net_raw (13) permitted and effective.
  const unsigned char caps[20] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x00};
  if (setxattr((d / "tool").c_str(), "security.capability", caps, sizeof caps, 0) != 0) {
    GTEST_SKIP() << "no file capabilities here";
  }
  test::RunResult r = run_kelvrep({"-q", "tool", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "tool"), "new");
  EXPECT_EQ(attribute(d / "tool", "security.capability"), "");
  EXPECT_EQ(mode_of(d / "tool"), 0755u);
}

TEST_P(HostileE2E, InterruptedRunRemovesItsTemporaryFileAndEndsByTheSignal) {
  // The signal comes once the first new file has its temporary name, just
  // before its rename: on one worker, and on several that prepared the
  // files ahead.
  const std::string big = "old" + std::string(300000, '.');
  const int workers = GetParam();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    test::TempDir d;
    for (int i = 0; i < 10; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), big);
    test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"},
                                    {.cwd = d.path(),
                                     .env = test::hook_env("stat:1:.CTN", "kill -" + std::to_string(sig) + " $PPID"),
                                     .workers = workers});
    const std::string what = strsignal(sig);
    EXPECT_EQ(r.status, 128 + sig) << what;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(read_file(d / ("f" + std::to_string(i) + ".txt")) == big) << what;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
  }
}

// The files below top that the run changed, by their paths from top.
std::set<std::string> changed_below(const std::string& top) {
  std::set<std::string> changed;
  for (const auto& [path, content] : test::contents_below(top)) {
    if (content != "old") changed.insert(path);
  }
  return changed;
}

TEST_P(HostileE2E, AnInterruptedRunsOutputNamesWhatItChangedWhole) {
  // SIGINT at a random moment of a run over a tree, its output into a
  // file: what it says it changed is what it changed (for the report, the
  // file in turn may have its line and not yet its rename), and its last
  // line or record is whole.
  const int workers = GetParam();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(5, 120);
  for (int round = 0; round < 8; ++round) {
    const bool list = round % 2 == 0;
    const int delay = delay_ms(random);
    const std::string what = std::string(list ? "--list --null" : "report") + " after " + std::to_string(delay) + " ms";
    test::TempDir t;
    test::make_dir(t / "top");
    const std::string top = test::real_path(t / "top");
    for (int dir = 0; dir < 10; ++dir) {
      test::make_dir(top + "/" + std::to_string(dir));
      for (int i = 0; i < 200; ++i)
        write_file(top + "/" + std::to_string(dir) + "/f" + std::to_string(i) + ".txt", "old");
    }
    const int out = open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    std::vector<std::string> args = {"-s", "*.txt", "old", "new"};
    if (list) args.insert(args.begin(), {"--list", "--null"});
    const std::string seconds = std::to_string(delay / 1000.0);
    (void)run_kelvrep(args,
                      {.cwd = top, .stdout_fd = out, .workers = workers, .through = {"timeout", "-s", "INT", seconds}});
    close(out);
    const std::string output = read_file(t / "out");
    const std::set<std::string> changed = changed_below(top);
    std::set<std::string> told;
    if (list) {
      EXPECT_TRUE(output.empty() || output.back() == '\0') << what;
      for (std::size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1) {
        told.insert(output.substr(at, end - at));
      }
      EXPECT_EQ(told, changed) << what;
      continue;
    }
    // The banner's lines, then In Directory, Processing and Changed lines.
    EXPECT_TRUE(output.empty() || output.back() == '\n') << what;
    std::string dir, file;
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = output.substr(at, end - at);
      if (line.rfind("In Directory: " + top, 0) == 0) {
        dir = line.substr(14 + top.size());
        if (!dir.empty()) dir = dir.substr(1) + "/";
      } else if (line.rfind("Processing: ", 0) == 0) {
        file = dir + line.substr(12);
      } else if (line == "\tChanged: 1") {
        told.insert(file);
      } else if (line.rfind("Processed ", 0) != 0) {
        EXPECT_TRUE(line.empty() || line == "\tChanged: 0" || line.rfind("\xE2\x95", 0) == 0) << what << ": " << line;
      }
    }
    std::vector<std::string> untold, unchanged;
    std::set_difference(changed.begin(), changed.end(), told.begin(), told.end(), std::back_inserter(untold));
    std::set_difference(told.begin(), told.end(), changed.begin(), changed.end(), std::back_inserter(unchanged));
    EXPECT_EQ(untold, std::vector<std::string>{}) << what;
    EXPECT_LE(unchanged.size(), 1u) << what;
  }
}

TEST(HostileE2E, ASignalIgnoredAtTheStartStaysIgnored) {
  // Started under nohup: the signal stays ignored and the run goes on.
  const std::string big = "old" + std::string(300000, '.');
  test::TempDir d;
  write_file(d / "a.txt", big);
  test::RunResult r = run_kelvrep(
      {"-q", "*.txt", "old", "new"},
      {.cwd = d.path(), .env = test::hook_env("stat:1:.CTN", "kill -HUP $PPID"), .ignored_signals = {SIGHUP}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(d / "a.txt") == "new" + big.substr(3));
}

TEST(HostileE2E, RefusedRenameRemovesTheTemporaryFileAndSaysTheOriginalIsUnchanged) {
  test::TempDir d;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(d / n, "old");
  test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = test::fault_env("rename:1:EPERM:b.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("\nERROR! COULD NOT RENAME ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err,
                       ".CTN to b.txt!!! (Operation not permitted)\nb.txt is unchanged; the new content is "
                       "discarded.\n\n"))
      << r.err;
  EXPECT_EQ(read_file(d / "a.txt"), "new");
  EXPECT_EQ(read_file(d / "b.txt"), "old");
  EXPECT_EQ(read_file(d / "c.txt"), "old");
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});

  // The same refusal for real: an append-only file may not be replaced.
  if (geteuid() != 0 || std::system(("chattr +a " + quoted(d / "b.txt") + " 2>/dev/null").c_str()) != 0) return;
  r = run_kelvrep({"-q", "b.txt", "old", "new"}, {.cwd = d.path()});
  EXPECT_EQ(std::system(("chattr -a " + quoted(d / "b.txt")).c_str()), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, ".CTN to b.txt!!! (Operation not permitted)\nb.txt is unchanged")) << r.err;
  EXPECT_EQ(read_file(d / "b.txt"), "old");
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

// Runs the binary with standard output and standard error on a terminal
// and gives what the terminal showed.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int s = open(slave.c_str(), O_RDWR);
    if (s < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(s, 1);
    dup2(s, 2);
    close(s);
    close(master);
    std::vector<char*> argv = {const_cast<char*>(test::kelvrep_binary())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has gone
    shown.append(buf, static_cast<std::size_t>(n));
  }
  waitpid(pid, nullptr, 0);
  close(master);
  return shown;
}

TEST(HostileE2E, NamesCannotDriveTheTerminal) {
  test::TempDir d;
  const std::string title = "\x1b]0;owned\a.txt";
  const std::string faked = "x\nProcessed 99 file(s).txt";
  const std::string bidi = "\xe2\x80\xaetxt.exe";  // U+202E, then a name read backwards
  const std::string ro = "\xffr\x1b[2J\\.txt";     // the last in the order: its failure ends the run
  for (const std::string& n : {title, faked, bidi}) write_file(d / n, "old");
  write_file(d / ro, "old new", 0444);
  const std::string shown = run_on_terminal({"*", "old", "new"}, d.path());
  EXPECT_TRUE(contains(shown, "Processing: \\033]0;owned\\a.txt\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "Processing: x\\nProcessed 99 file(s).txt\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "Processing: \\342\\200\\256txt.exe\r\n")) << shown;
  EXPECT_TRUE(contains(shown, "Could not delete original \\377r\\033[2J\\\\.txt! (the file is read-only)\r\n"))
      << shown;
  EXPECT_FALSE(contains(shown, "\x1b]")) << shown;
  EXPECT_FALSE(contains(shown, "\nProcessed 99")) << shown;

  // Into a pipe a name stays byte for byte what it is.
  test::RunResult r = run_kelvrep({"*", "new", "new"}, {.cwd = d.path()});
  EXPECT_TRUE(contains(r.out, "Processing: " + title + "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Processing: " + bidi + "\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "Could not delete original " + ro + "! (the file is read-only)\n")) << r.err;
}

TEST(HostileE2E, LivePipelineOutputFollowsItsInput) {
  // The input stays open: what has come must be out before more arrives.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(test::kelvrep_binary(), test::kelvrep_binary(), "-p", "old", "new", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  auto read_some = [&](std::size_t want) {
    std::string got;
    char buf[256];
    while (got.size() < want) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) break;  // a generous bound: the output is due at once
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };
  ASSERT_EQ(write(in[1], "an old line\nan ol", 17), 17);
  EXPECT_EQ(read_some(15), "an new line\nan ");  // "ol" may yet become "old"
  ASSERT_EQ(write(in[1], "d one\n", 6), 6);
  EXPECT_EQ(read_some(8), "new one\n");
  close(in[1]);
  EXPECT_EQ(read_some(1), "");
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);
}

TEST(HostileE2E, SparseFilesStaySparse) {
  constexpr off_t SIZE = 64 << 20;
  // The first occurrence at the start, or late, after a long unchanged run.
  for (off_t at : {off_t{0}, off_t{48 << 20}}) {
    test::TempDir d;
    const std::string path = d / "image.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, SIZE), 0);
    ASSERT_EQ(pwrite(fd, "old", 3, at), 3);
    ASSERT_EQ(pwrite(fd, "data old", 8, SIZE / 2 + 100), 8);
    close(fd);
    test::RunResult r = run_kelvrep({"-q", "image.bin", "old", "new"}, {.cwd = d.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, SIZE);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "at " << at;
    std::string want(static_cast<std::size_t>(SIZE), '\0');
    want.replace(static_cast<std::size_t>(at), 3, "new");
    want.replace(static_cast<std::size_t>(SIZE / 2 + 100), 8, "data new");
    EXPECT_TRUE(read_file(path) == want) << "at " << at;
  }
}

}  // namespace

namespace {

TEST_P(HostileE2E, LargeFileCutShortWhileItIsScannedIsReportedNotFatal) {
  // A large file is scanned where the system keeps it; another program cuts
  // it short in the middle of the scan. The run says so and ends with
  // status 1, as a failed read does, instead of being killed by SIGBUS;
  // the same on one worker and on several, which prepare the files of a
  // directory of more than a few ahead of their turn.
  const int workers = GetParam();
  for (const std::string first : {"old", "none"}) {
    test::TempDir d;
    std::string big = first + std::string(16 << 20, '.') + "old";
    write_file(d / "big.txt", big);
    for (int i = 0; i < 9; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "old");
    // By truncate(2): truncate(1) opens the file without waiting, and
    // is refused while the run holds its lease.
    const std::string cut = "perl -e 'truncate(shift, 1000000) or die' " + d / "big.txt";
    test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"},
                                    {.cwd = d.path(), .env = test::hook_env("madvise:3", cut), .workers = workers});
    const std::string what = first;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "Error reading input file big.txt: " + std::string(std::strerror(EIO)) + "\n") << what;
    EXPECT_EQ(read_file(d / "big.txt"), big.substr(0, 1000000)) << what;
    EXPECT_EQ(read_file(d / "f0.txt"), "old") << what;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
  }
}

}  // namespace

namespace {

// Ten files with occurrences, f0.txt to f9.txt: on several workers they
// are prepared ahead of their turn.
void ten_files(const test::TempDir& d) {
  for (int i = 0; i < 10; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "an old line\n");
}

TEST_P(HostileE2E, AFileSomeoneHasOpenForWritingIsLeftAlone) {
  // A log that a daemon keeps open: replaced, its later lines would go to
  // the old file, which no name reaches. Without an occurrence it is only
  // read, and nothing is said.
  const int workers = GetParam();
  for (const bool unprivileged : {false, true}) {
    test::TempDir d;
    ten_files(d);
    write_file(d / "log.txt", "nothing to change\n");
    if (unprivileged) test::give_away(d.path());
    const std::string what = unprivileged ? "as its owner" : "as root";
    for (const char* held : {"log.txt", "f3.txt"}) {
      const int writer = open((d / held).c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(writer, 0);
      const test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"},
                                            {.cwd = d.path(), .unprivileged = unprivileged, .workers = workers});
      close(writer);
      if (unprivileged && test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
      if (std::string(held) == "log.txt") {
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(read_file(d / "f9.txt"), "an new line\n") << what;
        for (int i = 0; i < 10; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "an old line\n");
        if (unprivileged) test::give_away(d.path());
      } else {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err, "Did not replace f3.txt: another program has it open for writing\n") << what;
        EXPECT_EQ(read_file(d / "f3.txt"), "an old line\n") << what;
        EXPECT_EQ(read_file(d / "f4.txt"), "an old line\n") << what;
      }
      EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
    }
  }
}

TEST_P(HostileE2E, AProgramThatOpensAFileForWritingDuringItsRewriteLosesNothing) {
  // Once f0.txt's new file has its name, a program opens f0.txt to append
  // and writes a moment later: the run leaves f0.txt to it, and the line
  // reaches the file, not an old one without a name.
  const int workers = GetParam();
  test::TempDir d;
  ten_files(d);
  const std::string writer =
      "( exec 3>>f0.txt; touch ready; sleep 0.3; echo late >&3 ) >/dev/null 2>&1 & "
      "while [ ! -e ready ]; do sleep 0.01; done";
  const test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::hook_env("stat:1:.CTN", writer), .workers = workers});
  usleep(600000);  // the writer's line
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Did not replace f0.txt: another program changed it while it was being rewritten; it is left as that "
            "program made it\n");
  EXPECT_EQ(read_file(d / "f0.txt"), "an old line\nlate\n");
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

TEST_P(HostileE2E, AFileThatGrowsOrShrinksOnceItHasBeenReadToItsSizeLosesNothing) {
  // f3.txt has been read to the size it had when it was opened, which
  // ends its read; another program then appends to it, or cuts it short
  // (by truncate(2), which waits for the lease). With a lease, that breaks
  // it; without one, the size tells. Either way the run leaves f3.txt to
  // the other program.
  const int workers = GetParam();
  const struct {
    const char* writer;
    const char* then;
  } cases[] = {
      {"printf more >> f3.txt", "an old line\nmore"},
      {"perl -e 'truncate(shift, 3) or die' f3.txt", "an "},
  };
  for (const auto& c : cases) {
    for (const bool lease : {true, false}) {
      test::TempDir d;
      ten_files(d);
      std::vector<std::string> env = test::hook_env("create:after=read/=f3.txt", c.writer);
      if (!lease) {
        const std::vector<std::string> no_lease = test::fault_env("lease:0:EACCES");
        env.insert(env.end(), no_lease.begin(), no_lease.end());
      }
      const test::RunResult r =
          run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = env, .workers = workers});
      const std::string what = std::string(c.writer) + (lease ? ", with a lease" : ", without a lease");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err,
                "Did not replace f3.txt: another program changed it while it was being rewritten; it is left as "
                "that program made it\n")
          << what;
      EXPECT_EQ(read_file(d / "f3.txt"), c.then) << what;
      EXPECT_EQ(read_file(d / "f4.txt"), "an old line\n") << what;
      EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{}) << what;
    }
  }
}

// Takes a lock of the file open as fd, as the named way of locking does.
bool take_lock(int fd, const std::string& way) {
  if (way == "lockf") return lockf(fd, F_TLOCK, 0) == 0;
  if (way == "shared flock") return flock(fd, LOCK_SH | LOCK_NB) == 0;
  struct flock range {};
  range.l_type = F_RDLCK;
  range.l_whence = SEEK_SET;
  if (way == "fcntl read lock of a part") range.l_len = 3;
  return fcntl(fd, way == "OFD read lock" ? F_OFD_SETLK : F_SETLK, &range) == 0;
}

TEST_P(HostileE2E, AFileLockedWithFcntlOrLockfIsLeftAlone) {
  // Databases and many daemons lock with fcntl or lockf, not flock. A lock
  // that shares is a lock all the same, as a shared flock is: each is
  // held here, by another process than the run's.
  const int workers = GetParam();
  for (const std::string way :
       {"lockf", "fcntl read lock", "fcntl read lock of a part", "OFD read lock", "shared flock"}) {
    SCOPED_TRACE(way);
    test::TempDir d;
    ten_files(d);
    const int fd = open((d / "f2.txt").c_str(), way == "lockf" ? O_RDWR : O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(take_lock(fd, way));
    const test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .workers = workers});
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not open f2.txt! (locked by another run of kelvrep or another program)\n");
    EXPECT_EQ(read_file(d / "f1.txt"), "an new line\n");
    EXPECT_EQ(read_file(d / "f2.txt"), "an old line\n");
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

TEST_P(HostileE2E, ADevicePutInAFilesPlaceIsNeverOpened) {
  // After the listing, f5.txt becomes a FIFO that a writer waits on: a
  // device such as a tape or a watchdog does something as soon as it is
  // opened. The run looks before it opens, and the writer goes on waiting.
  // Where the system refuses all but a regular file in the open itself,
  // that is the look; where it cannot (openat2 refused), the file is looked
  // at first, and a FIFO swapped in after that look, before the file is
  // opened again to be read, is not opened either: the file looked at is,
  // and it does not take the FIFO's place.
  const std::string not_regular = "Could not open f5.txt! (" + std::string(std::strerror(EINVAL)) + ")\n";
  struct Case {
    const char* hook;
    bool refused;
    std::string err;
  } cases[] = {
      {"open:1:f5.txt", false, not_regular},
      {"open:1:f5.txt", true, not_regular},
      {"reopen:1:f5.txt", true,
       "Did not replace f5.txt: another program changed it while it was being rewritten; it is left as that "
       "program made it\n"},
  };
  const int workers = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hook) + (c.refused ? " without openat2" : ""));
    test::TempDir d;
    ten_files(d);
    const std::string swap = "rm f5.txt; mkfifo f5.txt; ( exec 3>f5.txt; touch opened ) >/dev/null 2>&1 &";
    std::vector<std::string> env = test::hook_env(c.hook, swap);
    if (c.refused) env.emplace_back("KELVREP_FAULT=openat2:0:EINVAL");
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = env, .workers = workers});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    usleep(200000);
    EXPECT_FALSE(test::exists(d / "opened")) << "the FIFO was opened";
    // Lets the writer go, and waits until it is gone.
    const int fifo = open((d / "f5.txt").c_str(), O_RDONLY | O_NONBLOCK);
    for (int i = 0; i < 200 && !test::exists(d / "opened"); ++i) usleep(10000);
    if (fifo >= 0) close(fifo);
    usleep(20000);
  }
}

TEST_P(HostileE2E, ASystemThatRefusesTheOneCallOpenIsOpenedTheOtherWay) {
  // An older system refuses the flag (EINVAL) or the call (ENOSYS, or
  // E2BIG for arguments of a size it does not know); a filter on system
  // calls, as containers and services have, may refuse it with EPERM or
  // EACCES. None of them is any file's fault.
  const int workers = GetParam();
  for (const char* refusal : {"EINVAL", "ENOSYS", "E2BIG", "EPERM", "EACCES"}) {
    SCOPED_TRACE(refusal);
    test::TempDir d;
    ten_files(d);
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"},
                    {.cwd = d.path(), .env = test::fault_env(std::string("openat2:0:") + refusal), .workers = workers});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt")), "an new line\n") << i;
  }
}

}  // namespace

namespace {

// Numeric ids of users and groups that exist only here: alice (4242) has
// staff2 (5000) as her primary group and may be in proj (5001); bob
// (4244) is in proj.
constexpr unsigned ALICE = 4242, BOB = 4244, STAFF2 = 5000, PROJ = 5001;

// f0.txt to f9.txt in dir, each with an occurrence, owned as given.
void ten_files_in(const std::string& dir, unsigned uid, unsigned gid, mode_t mode) {
  for (int i = 0; i < 10; ++i) {
    const std::string f = dir + "/f" + std::to_string(i) + ".txt";
    write_file(f, "an old line\n", mode);
    ASSERT_EQ(chown(f.c_str(), uid, gid), 0);
    ASSERT_EQ(chmod(f.c_str(), mode), 0);
  }
}

gid_t group_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_gid;
}

uid_t owner_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_uid;
}

TEST_P(HostileE2E, AnOrdinaryUsersRunKeepsTheFilesGroup) {
  // f.txt is alice:proj 660. Her run must not hand it to staff2, whose
  // members the original shut out; where she is not in proj, the group
  // cannot be kept and the file is left as it was.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const int workers = GetParam();
  for (const bool member : {true, false}) {
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    test::make_dir(d / "w");
    ten_files_in(d / "w", ALICE, PROJ, 0660);
    ASSERT_EQ(chown((d / "w").c_str(), ALICE, STAFF2), 0);
    const test::RunResult r =
        run_kelvrep({"-q", "w/*.txt", "old", "new"},
                    {.cwd = d.path(),
                     .unprivileged = true,
                     .uid = ALICE,
                     .gid = STAFF2,
                     .groups = member ? std::vector<unsigned>{STAFF2, PROJ} : std::vector<unsigned>{STAFF2},
                     .workers = workers});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    const std::string what = member ? "member" : "not a member";
    if (member) {
      EXPECT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(read_file(d / "w/f0.txt"), "an new line\n") << what;
      EXPECT_EQ(group_of(d / "w/f0.txt"), PROJ) << what;
      EXPECT_EQ(mode_of(d / "w/f0.txt"), 0660u) << what;
    } else {
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, "Could not give the new file the group of f0.txt: " + std::string(strerror(EPERM)) + "\n")
          << what;
      EXPECT_EQ(read_file(d / "w/f0.txt"), "an old line\n") << what;
      EXPECT_EQ(group_of(d / "w/f0.txt"), PROJ) << what;
    }
    EXPECT_EQ(temp_files(d / "w"), std::vector<std::string>{}) << what;
  }
}

TEST_P(HostileE2E, AGroupThatCannotBeKeptMustNotChangeWhoMayReadTheFile) {
  // alice, not in proj, rewrites her alice:proj files: the new ones are
  // staff2's. Where the group bits and everyone's differ, one side gains:
  // 0604 shut proj out, whose members would count as everyone; 0640 let
  // proj read, which staff2 would then do. Where they are alike, nobody
  // does.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const int workers = GetParam();
  for (const mode_t mode : {0604u, 0640u, 0644u}) {
    SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << mode);
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    test::make_dir(d / "w");
    ten_files_in(d / "w", ALICE, PROJ, mode);
    ASSERT_EQ(chown((d / "w").c_str(), ALICE, STAFF2), 0);
    const test::RunResult r = run_kelvrep(
        {"-q", "w/f0.txt", "old", "new"},
        {.cwd = d.path(), .unprivileged = true, .uid = ALICE, .gid = STAFF2, .groups = {STAFF2}, .workers = workers});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    if (mode == 0644u) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(d / "w/f0.txt"), "an new line\n");
      EXPECT_EQ(group_of(d / "w/f0.txt"), STAFF2);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Could not give the new file the group of f0.txt: " + std::string(strerror(EPERM)) + "\n");
      EXPECT_EQ(read_file(d / "w/f0.txt"), "an old line\n");
      EXPECT_EQ(group_of(d / "w/f0.txt"), PROJ);
    }
    EXPECT_EQ(mode_of(d / "w/f0.txt"), mode);
    EXPECT_EQ(temp_files(d / "w"), std::vector<std::string>{});
  }
}

TEST_P(HostileE2E, AnOrdinaryUsersRunLeavesAnotherUsersFileItsOwner) {
  // Among alice's files, bob's f0.txt is bob:proj 664, and alice of proj
  // may write it and its directory. Its new file would be alice's, bob
  // left with what proj has: it is refused before anything is replaced,
  // also where the new file has a name from the start, which goes again.
  // bob's own run replaces it.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const int workers = GetParam();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named from the start" : "made without a name");
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    test::make_dir(d / "w");
    ten_files_in(d / "w", ALICE, PROJ, 0664);
    ASSERT_EQ(chown((d / "w/f0.txt").c_str(), BOB, PROJ), 0);
    ASSERT_EQ(chown((d / "w").c_str(), ALICE, PROJ), 0);
    ASSERT_EQ(chmod((d / "w").c_str(), 0775), 0);
    const std::vector<std::string> env = named ? test::fault_env("create:1:ENOTSUP") : std::vector<std::string>{};
    test::RunOptions as_alice{.cwd = d.path(),
                              .unprivileged = true,
                              .uid = ALICE,
                              .gid = STAFF2,
                              .groups = {STAFF2, PROJ},
                              .env = env,
                              .workers = workers};
    const test::RunResult r = run_kelvrep({"-q", "--keep-going", "w/*.txt", "old", "new"}, as_alice);
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not give the new file the owner of f0.txt: " + std::string(strerror(EPERM)) +
                         "; f0.txt is unchanged\n");
    EXPECT_EQ(read_file(d / "w/f0.txt"), "an old line\n");
    EXPECT_EQ(owner_of(d / "w/f0.txt"), BOB);
    EXPECT_EQ(mode_of(d / "w/f0.txt"), 0664u);
    EXPECT_EQ(read_file(d / "w/f9.txt"), "an new line\n");
    EXPECT_EQ(temp_files(d / "w"), std::vector<std::string>{});
    as_alice.uid = BOB;
    as_alice.gid = PROJ;
    as_alice.groups = {PROJ};
    const test::RunResult own = run_kelvrep({"-q", "w/f0.txt", "old", "new"}, as_alice);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(read_file(d / "w/f0.txt"), "an new line\n");
    EXPECT_EQ(owner_of(d / "w/f0.txt"), BOB);
  }
}

TEST(HostileE2E, TheNewFileIsNeverOpenToMoreThanTheOriginal) {
  // f0.txt is root:proj with an ACL that gives proj read access only (its
  // mode shows the mask, 660). Where the new file must have a name from
  // the start (a file system that makes none without), bob of proj tries
  // to open it for writing while its access is being given: the ACL comes
  // before the mode, and until then the file is its maker's alone.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const std::string acl =
      acl_blob({{USER_OBJ, 6, NONE}, {USER, 6, ALICE}, {GROUP_OBJ, 4, NONE}, {MASK, 6, NONE}, {OTHER, 0, NONE}});
  for (const char* moment : {"fsetxattr:1", "fchmod:1", "close:1:.CTN"}) {
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    ten_files_in(d.path(), 0, PROJ, 0640);
    if (setxattr((d / "f0.txt").c_str(), ACL, acl.data(), acl.size(), 0) != 0) GTEST_SKIP() << "no ACLs here";
    const std::string bob = "setpriv --reuid=" + std::to_string(BOB) + " --regid=" + std::to_string(PROJ) +
                            " --clear-groups sh -c 'for t in *.CTN; do : 2>/dev/null >>\"$t\" && echo OPENED; done'";
    std::vector<std::string> env = test::fault_env("create:1:ENOTSUP");
    env.push_back(std::string("KELVREP_HOOK=") + moment);
    env.push_back("KELVREP_HOOK_RUN=" + bob);
    const test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .env = env});
    EXPECT_EQ(r.status, 0) << moment << r.err;
    EXPECT_EQ(r.out, "") << moment << ": bob could write the new file";
    EXPECT_EQ(attribute(d / "f0.txt", ACL), acl) << moment;
    EXPECT_EQ(mode_of(d / "f0.txt"), 0660u) << moment;
  }
}

TEST(HostileE2E, RootsRunKeepsTheSetIdBitsOfAnotherUsersFileAndTheModeAnAclGives) {
  // root rewrites alice:proj files: giving the new file its owner clears
  // set-id bits, so the mode comes after. An ACL gives the new file the
  // original's mode by itself: where a file system then refuses to change
  // modes, nothing is asked that it would refuse.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const std::string acl =
      acl_blob({{USER_OBJ, 6, NONE}, {USER, 6, BOB}, {GROUP_OBJ, 4, NONE}, {MASK, 6, NONE}, {OTHER, 0, NONE}});
  const struct {
    const char* what;
    unsigned owner, group;
    mode_t mode;
    bool with_acl;
    const char* fault;
  } cases[] = {
      {"setgid", ALICE, PROJ, 02755, false, nullptr},
      {"setuid and setgid", ALICE, PROJ, 06750, false, nullptr},
      {"setgid, not group-executable", ALICE, PROJ, 02640, false, nullptr},
      {"root's, an ACL where modes cannot change", 0, 0, 0640, true, "fchmod:0:ENOSYS"},
      {"alice's, an ACL where modes cannot change", ALICE, PROJ, 0640, true, "fchmod:0:ENOSYS"},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    ten_files_in(d.path(), c.owner, c.group, c.mode);
    if (c.with_acl && setxattr((d / "f0.txt").c_str(), ACL, acl.data(), acl.size(), 0) != 0) {
      GTEST_SKIP() << "no ACLs here";
    }
    const mode_t mode = mode_of(d / "f0.txt");
    const std::vector<std::string> env = c.fault != nullptr ? test::fault_env(c.fault) : std::vector<std::string>{};
    const test::RunResult r = run_kelvrep({"-q", "f0.txt", "old", "new"}, {.cwd = d.path(), .env = env});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(read_file(d / "f0.txt"), "an new line\n") << c.what;
    EXPECT_EQ(owner_of(d / "f0.txt"), c.owner) << c.what;
    EXPECT_EQ(group_of(d / "f0.txt"), c.group) << c.what;
    EXPECT_EQ(mode_of(d / "f0.txt"), mode) << c.what;
    EXPECT_EQ(attribute(d / "f0.txt", ACL), c.with_acl ? acl : "") << c.what;
  }
}

TEST_P(HostileE2E, AFileIsReadOnlyToWhomItsOwnClassOfTheModeGivesNoWrite) {
  // alice, in staff2 and proj, in her own directory: the bits of the owner
  // count for the owner, those of the group for its members, the others'
  // for everyone else, whatever the other classes give. A file she may
  // not write is refused as read-only; one of her own that she may write
  // is replaced, and bob's that she may write is refused for its owner,
  // whom she cannot give the new file.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const std::string read_only = "Could not delete original f.txt! (" + std::string(strerror(EACCES)) + ")\n";
  const std::string bobs =
      "Could not give the new file the owner of f.txt: " + std::string(strerror(EPERM)) + "; f.txt is unchanged\n";
  enum class Then { replaced, refused_read_only, refused_bobs };
  const struct {
    const char* what;
    unsigned owner, group;
    mode_t mode;
    Then then;
  } cases[] = {
      {"hers, 0464", ALICE, PROJ, 0464, Then::refused_read_only},
      {"hers, 0644", ALICE, PROJ, 0644, Then::replaced},
      {"proj's, 0464", BOB, PROJ, 0464, Then::refused_bobs},
      {"proj's, 0644", BOB, PROJ, 0644, Then::refused_read_only},
      {"proj's, 0664", BOB, PROJ, 0664, Then::refused_bobs},
      {"everyone's, 0646", BOB, 0, 0646, Then::refused_bobs},
      {"not everyone's, 0644", BOB, 0, 0644, Then::refused_read_only},
  };
  const int workers = GetParam();
  for (const auto& c : cases) {
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    test::make_dir(d / "w");
    ASSERT_EQ(chown((d / "w").c_str(), ALICE, STAFF2), 0);
    write_file(d / "w/f.txt", "an old line\n");
    ASSERT_EQ(chown((d / "w/f.txt").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod((d / "w/f.txt").c_str(), c.mode), 0);
    const test::RunResult r = run_kelvrep({"-q", "f.txt", "old", "new"}, {.cwd = d / "w",
                                                                          .unprivileged = true,
                                                                          .uid = ALICE,
                                                                          .gid = STAFF2,
                                                                          .groups = {STAFF2, PROJ},
                                                                          .workers = workers});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    const bool replaced = c.then == Then::replaced;
    EXPECT_EQ(r.status, replaced ? 0 : 1) << c.what << r.err;
    EXPECT_EQ(r.err, replaced ? "" : c.then == Then::refused_read_only ? read_only : bobs) << c.what;
    EXPECT_EQ(read_file(d / "w/f.txt"), replaced ? "an new line\n" : "an old line\n") << c.what;
    EXPECT_EQ(mode_of(d / "w/f.txt"), c.mode) << c.what;
    EXPECT_EQ(temp_files(d / "w"), std::vector<std::string>{}) << c.what;
  }
}

TEST(HostileE2E, WithoutALeaseAFileChangedAfterItWasReadIsToldByWhatItWasThen) {
  // alice's files, where the system gives her no lease (as on another
  // user's file, or over the network): nothing tells her of a writer but
  // the file itself. Twelve
  // are prepared ahead; after the first rename another program writes
  // into f09.txt, longer or of the same size. Only what the file was when
  // it was read, against what it is in its turn, shows the change.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  for (const char* written : {"written", "xyz"}) {
    test::TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    test::make_dir(d / "w");
    ASSERT_EQ(chown((d / "w").c_str(), ALICE, STAFF2), 0);
    for (int i = 100; i < 112; ++i) {
      const std::string f = d / ("w/f" + std::to_string(i).substr(1) + ".txt");
      write_file(f, "old");
      ASSERT_EQ(chown(f.c_str(), ALICE, STAFF2), 0);
      ASSERT_EQ(chmod(f.c_str(), 0666), 0);
    }
    std::vector<std::string> env =
        test::hook_env("rename:1", std::string("sleep 0.3 && printf ") + written + " > f09.txt");
    const std::vector<std::string> no_lease = test::fault_env("lease:0:EACCES");
    env.insert(env.end(), no_lease.begin(), no_lease.end());
    const test::RunResult r =
        run_kelvrep({"-q", "*.txt", "old", "new"},
                    {.cwd = d / "w", .unprivileged = true, .uid = ALICE, .gid = STAFF2, .env = env, .workers = 4});
    if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
    EXPECT_EQ(r.status, 1) << written;
    EXPECT_EQ(r.err,
              "Did not replace f09.txt: another program changed it while it was being rewritten; it is left as that "
              "program made it\n")
        << written;
    EXPECT_EQ(read_file(d / "w/f09.txt"), written);
    EXPECT_EQ(read_file(d / "w/f08.txt"), "new") << written;
    EXPECT_EQ(temp_files(d / "w"), std::vector<std::string>{}) << written;
  }
}

}  // namespace

namespace {

// Sets or clears the append-only attribute of dir; false where the file
// system has none, or only root may set it.
bool set_append_only(const std::string& dir, bool on) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

TEST_P(HostileE2E, AnAppendOnlyDirectoryIsToldBeforeANameIsLeftInIt) {
  // No name can be taken back from such a directory: the run says so
  // before it gives one, and leaves nothing behind.
  const int workers = GetParam();
  test::TempDir d;
  test::make_dir(d / "w");
  ten_files_in(d / "w", 0, 0, 0644);
  if (!set_append_only(d / "w", true)) GTEST_SKIP() << "no append-only directories here (or not root)";
  const test::RunResult r = run_kelvrep({"-q", "w/*.txt", "old", "new"}, {.cwd = d.path(), .workers = workers});
  const std::vector<std::string> left = temp_files(d / "w");
  ASSERT_TRUE(set_append_only(d / "w", false));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not create new file f0.txt! (the directory is append-only)\n");
  EXPECT_EQ(read_file(d / "w/f0.txt"), "an old line\n");
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(HostileE2E, FilesPreparedAheadStayLockedAndKeepTheirOwner) {
  // On several workers the files of a directory are prepared ahead of
  // their turn: while the first is renamed, a second run tries a later one,
  // which must still be held; and a run as root gives every new file the
  // original's owner and group.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  test::TempDir d;
  ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
  ten_files_in(d.path(), ALICE, PROJ, 0640);
  // A moment after the first rename, when the others are long prepared.
  const std::string second = "sleep 0.3; " + std::string(test::kelvrep_binary()) +
                             " -q f7.txt old other > second.out 2> second.err; echo $? > second.status";
  const test::RunResult r = run_kelvrep({"-q", "*.txt", "old", "new"},
                                        {.cwd = d.path(), .env = test::hook_env("stat:1:.CTN", second), .workers = 4});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "second.status"), "1\n");
  EXPECT_EQ(read_file(d / "second.err"),
            "Could not open f7.txt! (locked by another run of kelvrep or another program)\n");
  for (int i = 0; i < 10; ++i) {
    const std::string f = d / ("f" + std::to_string(i) + ".txt");
    EXPECT_EQ(read_file(f), "an new line\n") << f;
    struct stat st {};
    ASSERT_EQ(lstat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ALICE) << f;
    EXPECT_EQ(st.st_gid, PROJ) << f;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
  }
}

}  // namespace

namespace {

TEST(HostileE2E, AReplacedFileIsFreeForTheNextRunAtOnce) {
  // On several workers the closes of replaced originals are handed to
  // another thread, but not the new file's: held open (for writing, and
  // locked) after its rename, it would turn away a second run that takes
  // the first file once it is replaced, while the first run goes on.
  test::TempDir d;
  for (int i = 0; i < 10; ++i) write_file(d / ("f" + std::to_string(i) + ".txt"), "an old line\n");
  const std::string second =
      std::string(test::kelvrep_binary()) + " -q f0.txt new other > second.out 2> second.err; echo $? > second.status";
  // The second file's new file gets its name after the first's rename.
  const test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"},
                  {.cwd = d.path(), .env = test::hook_env("link:after=rename/=f0.txt:.CTN", second), .workers = 4});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(d / "second.err"), "");
  EXPECT_EQ(read_file(d / "second.status"), "0\n");
  EXPECT_EQ(read_file(d / "f0.txt"), "an other line\n");
  for (int i = 1; i < 10; ++i) EXPECT_EQ(read_file(d / ("f" + std::to_string(i) + ".txt")), "an new line\n") << i;
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST_P(HostileE2E, AFileTheUserMayNotWriteIsNotReplacedThroughItsDirectory) {
  // root's f3.txt, 644, in a directory the user may write: the rename
  // would go through, but the user may not change the file, so it is
  // refused and stays root's.
  if (geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const int workers = GetParam();
  test::TempDir d;
  ten_files(d);
  test::give_away(d.path());
  ASSERT_EQ(chown((d / "f3.txt").c_str(), 0, 0), 0);
  const test::RunResult r =
      run_kelvrep({"-q", "*.txt", "old", "new"}, {.cwd = d.path(), .unprivileged = true, .workers = workers});
  if (test::out_of_reach(r)) GTEST_SKIP() << "out of an ordinary user's reach";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Could not delete original f3.txt! (" + std::string(strerror(EACCES)) + ")\n");
  EXPECT_EQ(read_file(d / "f2.txt"), "an new line\n");
  EXPECT_EQ(read_file(d / "f3.txt"), "an old line\n");
  struct stat st {};
  ASSERT_EQ(lstat((d / "f3.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST(HostileE2E, ADirectorySwappedForALinkBeforeItIsEnteredIsNotFollowed) {
  // After the listing, Zsub becomes a link to a directory outside the tree,
  // just before the walk (or the scout ahead of it) opens it. Within a
  // limit of 100 open files no scout runs.
  struct Case {
    int workers;
    long long open_files;
  };
  for (const Case c : {Case{1, 100}, Case{1, -1}, Case{4, -1}}) {
    const int workers = c.workers;
    test::TempDir t;
    const std::string top = test::real_path(t.path());
    for (const char* dir : {"D", "D/Zsub", "outside"}) test::make_dir(top + "/" + dir);
    for (const char* f : {"D/Zsub/f.txt", "D/f.txt", "outside/f.txt"}) write_file(top + "/" + f, "old");
    // From the top: the hook runs wherever the walk is at that moment.
    const std::string swap = "cd " + quoted(top + "/D") + " && mv Zsub Zsub.old && ln -s ../outside Zsub";
    const test::RunResult r =
        run_kelvrep({"-s", "-q", "*.txt", "old", "new"}, {.cwd = top + "/D",
                                                          .env = test::hook_env("open:1:Zsub", swap),
                                                          .open_files_limit = c.open_files,
                                                          .workers = workers});
    // Nothing outside is ever touched. Without a scout the walk meets the
    // link and stops there; with one the scout's open may come first, and
    // the walk, going on meanwhile, may still have entered the real
    // directory before it was moved.
    EXPECT_EQ(read_file(top + "/outside/f.txt"), "old") << workers;
    if (c.open_files > 0 || r.status == 1) {
      EXPECT_EQ(r.status, 1) << workers;
      EXPECT_EQ(r.err.rfind("Could not enter directory " + top + "/D/Zsub: ", 0), 0u) << workers << r.err;
      EXPECT_EQ(read_file(top + "/D/Zsub.old/f.txt"), "old") << workers;
    } else {
      EXPECT_EQ(r.err, "") << workers;
    }
  }
}

}  // namespace
