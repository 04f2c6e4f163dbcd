// The power fails at every step of a run over a tree, on a file system
// that records what a power failure could still take back
// (tests/crash/crash_fs.cpp). After each cut several ways of losing what
// was not flushed are tried: all kept, all lost, and a few at random.
// Each must leave every file whole, old or new; and once the run has said
// "Processed", every file it called changed must be new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reference_replace.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/tree.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* FIND = "needle";
constexpr const char* REPLACEMENT = "thimble!";
// Besides all kept and all lost, after every cut.
constexpr int RANDOM_CHOICES = 3;

struct Tree {
  std::map<std::string, std::string> old_content, new_content;
  std::set<std::string> dirs;
};

// A few directories, small files with and without the string (some of
// several blocks, one with it across a block's end), and one of 3 MB.
Tree make_tree(const std::string& root) {
  Tree t;
  t.dirs = {"a", "a/b", "c"};
  const char* where[] = {"", "a/", "a/b/", "c/"};
  for (int i = 0; i < 20; ++i) {
    std::string content = "file " + std::to_string(i) + "\n";
    if (i % 3 != 2) content += "a needle here\n";
    if (i % 5 == 0) content += std::string(static_cast<std::size_t>(9000 + 100 * i), 'x') + "needle at the end\n";
    if (i == 7) content = std::string(4096 - 3, 'y') + "needle across a block's end\n";
    t.old_content[std::string(where[i % 4]) + "f" + std::to_string(i) + ".txt"] = content;
  }
  std::string big;
  for (int i = 0; big.size() < 3u << 20; ++i) big += "line " + std::to_string(i) + (i % 5000 == 0 ? " needle\n" : "\n");
  t.old_content["c/big.dat"] = big;
  test::Tree files;
  for (const auto& [name, content] : t.old_content) {
    files.add(name, content);
    t.new_content[name] = test::reference_replace(content, FIND, REPLACEMENT);
  }
  files.write(root);
  return t;
}

// Runs a command and waits for it; its exit status, or -1.
int run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string d; std::getline(dirs, d, ':');) {
    if (access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// crash_fs serving base/root at a mount point, unmounted when it goes,
// whatever happened meanwhile.
class Mount {
 public:
  Mount(const std::string& base, const std::string& at, long cut) : at_(at) {
    struct stat parent;
    if (stat(fs::path(at).parent_path().c_str(), &parent) != 0) return;
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      const std::string cut_arg = std::to_string(cut);
      execl(KELVREP_CRASH_FS, KELVREP_CRASH_FS, base.c_str(), at.c_str(), cut < 0 ? nullptr : cut_arg.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000; ++i) {
      struct stat here;
      if (stat(at.c_str(), &here) == 0 && here.st_dev != parent.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Mount() { unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool mounted() const { return mounted_; }

  // Unmounts, and waits for the file system to write its journal.
  void unmount() {
    if (mounted_) {
      bool done = false;
      for (int i = 0; i < 100 && !done; ++i) {
        done = run_command({"fusermount3", "-u", "-q", at_}) == 0;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!done) (void)run_command({"fusermount3", "-u", "-z", "-q", at_});
      mounted_ = false;
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

 private:
  std::string at_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

struct CutRun {
  test::RunResult run;
  long calls = 0;     // the counted calls that went through
  bool down = false;  // the power failed before the run ended
};

// The files the report called changed, by their paths below the mount.
std::set<std::string> reported_changed(const std::string& out, const std::string& mount) {
  std::set<std::string> changed;
  std::istringstream lines(out);
  std::string line, dir, name;
  while (std::getline(lines, line)) {
    if (line.rfind("In Directory: ", 0) == 0) {
      dir = line.substr(14);
      dir = dir.size() > mount.size() ? dir.substr(mount.size() + 1) + "/" : "";
    } else if (line.rfind("Processing: ", 0) == 0) {
      name = dir + line.substr(12);
    } else if (line.rfind("\tChanged: ", 0) == 0 && std::strtoul(line.c_str() + 10, nullptr, 10) > 0) {
      changed.insert(name);
    }
  }
  return changed;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KELVREP_CRASH_FS).empty()) GTEST_SKIP() << "crash_fs was not built: libfuse3-dev is missing";
    if (geteuid() != 0) GTEST_SKIP() << "power-cut tests mount a FUSE file system and need root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    if (!on_path("fusermount3")) GTEST_SKIP() << "fusermount3 is missing (Debian: fuse3)";
    test::make_dir(dir_ / "template");
    tree_ = make_tree(dir_ / "template");
    test::make_dir(dir_ / "mnt");
  }

  // A fresh copy of the tree on the file system, kelvrep run over it, the
  // power cut after cut calls (never, when negative), and the journal read.
  CutRun run(long cut, int workers) {
    const std::string base = dir_ / "base";
    fs::remove_all(base);
    test::make_dir(base);
    fs::copy(dir_ / "template", base + "/root", fs::copy_options::recursive);
    CutRun r;
    {
      Mount m(base, dir_ / "mnt", cut);
      if (!m.mounted()) {
        ADD_FAILURE() << "crash_fs did not mount " << (dir_ / "mnt");
        return r;
      }
      test::RunOptions options;
      options.cwd = dir_ / "mnt";
      options.workers = workers;
      r.run = test::run_kelvrep({"-s", "*", FIND, REPLACEMENT}, options);
    }
    std::ifstream journal(base + "/journal");
    std::string word;
    journal >> word >> r.calls >> word >> r.down;
    if (!journal) ADD_FAILURE() << "crash_fs wrote no journal";
    return r;
  }

  // Checks every way the power cut could leave the files; false at the
  // first that breaks the guarantee.
  bool check_cut(const CutRun& r, const std::string& what) {
    const std::string base = dir_ / "base", after = dir_ / "after";
    // A call the power failure refused must not go unnoticed; a run that
    // ended well has put on the disk all it called changed.
    if (r.down && r.run.status == 0) {
      ADD_FAILURE() << what << ": kelvrep succeeded although calls failed\n" << r.run.out << r.run.err;
      return false;
    }
    std::set<std::string> must_be_new;
    if (r.run.status == 0) must_be_new = reported_changed(r.run.out, test::real_path(dir_ / "mnt"));
    std::vector<std::string> choices = {"kept", "lost"};
    for (int i = 0; i < RANDOM_CHOICES; ++i) choices.push_back(std::to_string(r.calls * 100 + i + 1));
    for (const std::string& choice : choices) {
      // All kept is the tree as it is; the others are made on a copy, by cp
      // -a, which keeps the stash's links to the files as links.
      fs::remove_all(after);
      if (choice != "kept" && (run_command({"cp", "-a", base, after}) != 0 ||
                               run_command({KELVREP_CRASH_FS, "--apply", after, choice}) != 0)) {
        ADD_FAILURE() << what << ": could not make the state after the power failure";
        return false;
      }
      ++states_;
      const std::string problem = survivors_problem((choice == "kept" ? base : after) + "/root", must_be_new);
      if (!problem.empty()) {
        ADD_FAILURE() << what << ", losing " << choice << ": " << problem << "\nkelvrep said:\n"
                      << r.run.out << r.run.err;
        return false;
      }
    }
    fs::remove_all(after);
    return true;
  }

  // What is wrong with the tree at root, or nothing: every user's file is
  // there, whole, old or new (new where must_be_new says); directories are
  // the tree's own; any other name is a temporary file.
  std::string survivors_problem(const std::string& root, const std::set<std::string>& must_be_new) {
    std::set<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string name = fs::relative(e.path(), root).string();
      if (e.is_directory()) {
        if (tree_.dirs.count(name) == 0) return "a directory that was never made: " + name;
        continue;
      }
      auto old = tree_.old_content.find(name);
      if (old == tree_.old_content.end()) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".CTN") == 0) continue;
        return "a name that is neither a file of the tree nor a temporary file: " + name;
      }
      seen.insert(name);
      const std::string content = test::read_file(e.path().string());
      const bool is_new = content == tree_.new_content.at(name);
      if (must_be_new.count(name) != 0 && !is_new) {
        return name + " was reported changed, but is " + (content == old->second ? "old" : "neither old nor new") +
               " (" + std::to_string(content.size()) + " bytes)";
      }
      if (!is_new && content != old->second) {
        return name + " is neither old nor new (" + std::to_string(content.size()) + " bytes)";
      }
    }
    for (const auto& [name, content] : tree_.old_content) {
      if (seen.count(name) == 0) return name + " is gone";
    }
    return {};
  }

  // The files below base/root after the power failed, losing choice.
  std::map<std::string, std::string> files_after(const std::string& choice) {
    const std::string after = dir_ / "after";
    fs::remove_all(after);
    std::map<std::string, std::string> files;
    if (run_command({"cp", "-a", dir_ / "base", after}) != 0 ||
        run_command({KELVREP_CRASH_FS, "--apply", after, choice}) != 0) {
      ADD_FAILURE() << "could not make the state after the power failure";
      return files;
    }
    for (const auto& e : fs::recursive_directory_iterator(after + "/root")) {
      if (!e.is_directory()) files[fs::relative(e.path(), after + "/root").string()] = test::read_file(e.path());
    }
    return files;
  }

  // On a fresh mount over a tree of "old" and "gone": a file made and not
  // flushed, a flushed one renamed over "old", "gone" removed; and, when
  // flush_dir, the directory flushed after that.
  void change_on_mount(bool flush_dir) {
    const std::string base = dir_ / "base", mnt = dir_ / "mnt";
    fs::remove_all(base);
    test::make_dir(base);
    test::make_dir(base + "/root");
    test::write_file(base + "/root/old", "old content");
    test::write_file(base + "/root/gone", "x");
    Mount m(base, mnt, -1);
    ASSERT_TRUE(m.mounted());
    test::write_file(mnt + "/new", "fresh");
    int fd = open((mnt + "/tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "replacement", 11), 11);
    ASSERT_EQ(fdatasync(fd), 0);
    close(fd);
    ASSERT_EQ(rename((mnt + "/tmp").c_str(), (mnt + "/old").c_str()), 0);
    ASSERT_EQ(unlink((mnt + "/gone").c_str()), 0);
    if (flush_dir) {
      fd = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fsync(fd), 0);
      close(fd);
    }
    m.unmount();
  }

  // A run without a cut, to count its calls, then a cut after each of them.
  void cut_everywhere(int workers) {
    const auto start = std::chrono::steady_clock::now();
    const CutRun whole = run(-1, workers);
    ASSERT_EQ(whole.run.status, 0) << whole.run.out << whole.run.err;
    ASSERT_NE(whole.run.out.find("Processed 21 file(s)"), std::string::npos) << whole.run.out;
    ASSERT_GT(whole.calls, 0);
    ASSERT_TRUE(check_cut(whole, "after the run"));
    long cuts = 1;
    for (long n = 1; n <= whole.calls; n += KELVREP_CRASH_EVERY, ++cuts) {
      const CutRun r = run(n, workers);
      if (!check_cut(r, "cut after call " + std::to_string(n) + " of " + std::to_string(whole.calls))) break;
    }
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d worker(s): %ld power cuts, %ld states after them checked, in %.1f s\n", workers, cuts, states_,
                secs);
  }

  test::TempDir dir_;
  Tree tree_;
  long states_ = 0;
};

// The file system itself: what was not flushed can be lost, what was stays.
TEST_F(CrashTest, OnlyWhatWasFlushedSurvives) {
  using Files = std::map<std::string, std::string>;
  change_on_mount(false);
  EXPECT_EQ(files_after("kept"), (Files{{"new", "fresh"}, {"old", "replacement"}}));
  // Every entry change undone, the rename as one: the old file is back.
  EXPECT_EQ(files_after("lost"), (Files{{"gone", "x"}, {"old", "old content"}}));
  change_on_mount(true);
  EXPECT_EQ(files_after("kept"), (Files{{"new", "fresh"}, {"old", "replacement"}}));
  // The entries are on the disk now, but not the new file's data.
  EXPECT_EQ(files_after("lost"), (Files{{"new", ""}, {"old", "replacement"}}));
}

TEST_F(CrashTest, OneWorkerLeavesOldOrNewFiles) { cut_everywhere(1); }

TEST_F(CrashTest, SeveralWorkersLeaveOldOrNewFiles) { cut_everywhere(3); }

}  // namespace
