// The table of descriptors made large before threads share it: growing it
// afterwards makes every open in the process wait. The look at a name just
// before its rename: the file read, or another.
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kelvrep {
namespace {

// The size of this process's table of descriptors, as the system tells it.
long table_size() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

int open_count() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// In a child of its own, whose table is what this process's is now: the
// table grows to hold want descriptors, and none is left open or closed.
TEST(ReserveDescriptors, TheTableHoldsWhatWasAskedAndNothingIsLeftOpen) {
  if (table_size() < 0) GTEST_SKIP() << "no /proc here";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const long before = table_size();
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(10);
    const long want = std::min<long>(4 * before, static_cast<long>(lim.rlim_cur));
    if (want <= before) _exit(0);  // no room to grow it: nothing to show
    const int open_before = open_count();
    reserve_descriptors(static_cast<unsigned long>(want));
    if (table_size() < want) _exit(1);
    if (open_count() != open_before) _exit(2);
    // Asked for more than the limit allows, it stops at the limit.
    reserve_descriptors(static_cast<unsigned long>(lim.rlim_cur) + 100);
    if (open_count() != open_before) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the table did not grow; 2, 3: a descriptor was left open or closed";
}

// What the look just before a rename was told of the file, as it was read,
// against what is there: one that differs in any of its identity (device,
// inode), its size or its times is another file, or the file changed. Where
// only the identity is asked for, the rest may differ. Each field alone, so
// that none of them is left out of the comparison.
TEST(StillTheFile, EveryFieldOfTheFileReadCounts) {
  test::TempDir d;
  test::write_file(d / "f.txt", "old");
  FileHandle dir(open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  FileHandle file;
  FileInfo read;
  ASSERT_FALSE(open_input(dir, "f.txt", file, read));
  struct Case {
    const char* what;
    void (*change)(FileInfo&);
    bool same_file, same_content;
  } cases[] = {
      {"nothing", [](FileInfo&) {}, true, true},
      {"device", [](FileInfo& i) { ++i.id.device; }, false, false},
      {"inode", [](FileInfo& i) { ++i.id.inode; }, false, false},
      {"size", [](FileInfo& i) { ++i.size; }, true, false},
      {"modification time", [](FileInfo& i) { ++i.modified_ns; }, true, false},
      {"change time", [](FileInfo& i) { ++i.changed_ns; }, true, false},
  };
  for (const Case& c : cases) {
    FileInfo was = read;
    c.change(was);
    EXPECT_EQ(still_the_file(dir, "f.txt", was, false), c.same_file) << c.what;
    EXPECT_EQ(still_the_file(dir, "f.txt", was, true), c.same_content) << c.what;
  }
  EXPECT_FALSE(still_the_file(dir, "gone.txt", read, false));
}

}  // namespace
}  // namespace kelvrep
