// The new file of a rewrite whose replacements keep the length takes the
// blocks no occurrence changed from the original, by the system's copy,
// where the file system shares blocks; and a file with holes keeps them.
// The fault library makes every file system look like one that shares
// blocks and counts the copies, so that a quiet fall-back to writing
// fails; the real thing is tried on xfs and btrfs images where they can be
// made and mounted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/reference_replace.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using test::read_file;
using test::run_kelvrep;
using test::temp_files;
using test::write_file;

constexpr std::size_t BLOCK = 4096;

struct Copies {
  long calls = -1;
  long long bytes = -1;
};

Copies copies_in(const std::string& count_file) {
  Copies c;
  std::ifstream in(count_file);
  std::string word;
  in >> word >> c.calls >> c.bytes;
  return c;
}

// The fault library's settings: fault as fault_env takes it, the counts
// written to count_file, and with shares every file system one that
// shares blocks.
std::vector<std::string> copy_env(const std::string& fault, const std::string& count_file, bool shares = true) {
  std::vector<std::string> env = test::fault_env(fault);
  env.push_back("KELVREP_COUNT_FILE=" + count_file);
  if (shares) env.push_back("KELVREP_FAULT_SHARES=1");
  return env;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// A file of size bytes, its data stretches as given and holes elsewhere.
struct Stretch {
  std::size_t at;
  std::string bytes;
};
void write_sparse(const std::string& path, std::size_t size, const std::vector<Stretch>& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const Stretch& s : data) {
    ASSERT_EQ(pwrite(fd, s.bytes.data(), s.bytes.size(), static_cast<off_t>(s.at)),
              static_cast<ssize_t>(s.bytes.size()));
  }
  ASSERT_EQ(close(fd), 0);
}

long long allocated(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

std::string filler(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of the filler\n";
  s.resize(n);
  return s;
}

// On one worker and on several, each a test of its own.
class SharedBlocksE2E : public testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Workers, SharedBlocksE2E, testing::Values(1, 4), testing::PrintToStringParamName());

TEST_P(SharedBlocksE2E, CopiedBlocksAreWhatWritingGivesAndTheCopyRan) {
  // Sizes about block and buffer edges, occurrences in the first and the
  // last block and across a block edge; each file rewritten with the copy
  // and without, both as the replacement says.
  const std::size_t MB = std::size_t{1} << 20;
  const struct {
    std::size_t size;
    std::vector<std::size_t> at;  // where "needle" is put
  } cases[] = {
      {BLOCK - 1, {0}},
      {BLOCK, {BLOCK - 6}},
      {BLOCK + 1, {BLOCK - 3}},
      {2 * BLOCK - 1, {0, 2 * BLOCK - 7}},
      {300000, {0}},
      {300000, {299994}},
      {MB - 1, {BLOCK - 3, 600000}},
      {MB, {MB - 6}},
      {MB + 1, {262141, 524288, MB - 5}},
      {3 * MB + 100, {0, 100, 1500000, 3 * MB + 94}},
  };
  const int workers = GetParam();
  for (const auto& c : cases) {
    std::string content = filler(c.size);
    for (std::size_t at : c.at) content.replace(at, 6, "needle");
    const std::string want = replaced(content, "needle", "thread");
    test::TempDir d;
    write_file(d / "f.txt", content);
    test::RunResult r = run_kelvrep({"-q", "f.txt", "needle", "thread"},
                                    {.cwd = d.path(), .env = copy_env("none:1:EIO", d / "count"), .workers = workers});
    const std::string label = std::to_string(c.size) + " at " + std::to_string(c.at[0]);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_TRUE(read_file(d / "f.txt") == want) << label;
    // Every whole block without an occurrence, less a few written
    // because they lie between two close changes, came by the copy
    // (the small files have none).
    const Copies copies = copies_in(d / "count");
    const long long whole = static_cast<long long>(c.size / BLOCK * BLOCK);
    const long long changed = static_cast<long long>(c.at.size() * 2 * BLOCK);
    if (c.size > 2 * BLOCK) {
      EXPECT_GE(copies.calls, 1) << label;
    }
    if (c.size >= MB) {
      EXPECT_GE(copies.bytes, whole - changed - 16 * static_cast<long long>(BLOCK)) << label;
    }
  }
}

TEST_P(SharedBlocksE2E, AReplacementOfAnotherLengthCopiesNoBlockAfterItsFirstOccurrence) {
  // After the first occurrence of a longer or a shorter replacement, the
  // output is no longer at the input's offsets: a block copied from there
  // would be the input's bytes at the wrong place.
  const std::size_t MB = std::size_t{1} << 20;
  std::string content = filler(MB + 1);
  for (const std::size_t at : {std::size_t{5000}, 600000 - 3 * BLOCK, MB - 10}) content.replace(at, 6, "needle");
  const int workers = GetParam();
  for (const char* repl : {"threads", "thr", ""}) {
    test::TempDir d;
    write_file(d / "f.txt", content);
    const test::RunResult r =
        run_kelvrep({"-q", "f.txt", "needle", repl},
                    {.cwd = d.path(), .env = copy_env("none:1:EIO", d / "count"), .workers = workers});
    EXPECT_EQ(r.status, 0) << repl << r.err;
    EXPECT_TRUE(read_file(d / "f.txt") == replaced(content, "needle", repl)) << repl;
  }
}

// The unchanged beginning before the first occurrence goes to the new
// file by the system's copy once it is a block or more; a shorter one is
// written with the rest, which takes fewer calls (most small files'
// changes are in their first block).
TEST(SharedBlocksE2E, ABeginningShorterThanABlockIsWrittenNotCopied) {
  const struct {
    std::size_t size;
    std::size_t at;  // the one "needle"
    bool copied;
  } cases[] = {
      {3072, 60, false},
      {3 * BLOCK, BLOCK - 7, false},
      {3 * BLOCK, BLOCK, true},
      {300000, 200000, true},
  };
  for (const auto& c : cases) {
    std::string content = filler(c.size);
    content.replace(c.at, 6, "needle");
    test::TempDir d;
    write_file(d / "f.txt", content);
    const test::RunResult r = run_kelvrep({"-q", "f.txt", "needle", "thread"},
                                          {.cwd = d.path(), .env = copy_env("none:1:EIO", d / "count", false)});
    const std::string label = std::to_string(c.size) + " at " + std::to_string(c.at);
    EXPECT_EQ(r.status, 0) << label << r.err;
    EXPECT_TRUE(read_file(d / "f.txt") == replaced(content, "needle", "thread")) << label;
    const Copies copies = copies_in(d / "count");
    EXPECT_EQ(copies.calls > 0, c.copied) << label << ": " << copies.calls << " copies";
    if (c.copied) {
      EXPECT_EQ(copies.bytes, static_cast<long long>(c.at)) << label;
    }
  }
}

TEST(SharedBlocksE2E, HolesStayHolesAndDataIsCopied) {
  // Data around the change and far from it, holes between: the copy takes
  // the data stretches only, and the new file has the holes the old had.
  const std::size_t size = 64u << 20;
  const std::vector<Stretch> data = {{0, filler(10000)},
                                     {1000000, filler(5000) + "needle" + filler(70000)},
                                     {40u << 20, filler(200000)},
                                     {size - 3000, filler(3000)}};
  for (bool shares : {true, false}) {
    test::TempDir d;
    write_sparse(d / "f.bin", size, data);
    const std::string want = replaced(read_file(d / "f.bin"), "needle", "thread");
    const long long before = allocated(d / "f.bin");
    test::RunResult r = run_kelvrep({"-q", "f.bin", "needle", "thread"},
                                    {.cwd = d.path(), .env = copy_env("none:1:EIO", d / "count", shares)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(d / "f.bin") == want) << shares;
    EXPECT_LE(allocated(d / "f.bin"), before + static_cast<long long>(4 * BLOCK)) << shares;
    if (shares) {
      EXPECT_GE(copies_in(d / "count").bytes, 250000) << "the data stretches were copied";
    }
  }
}

TEST(SharedBlocksE2E, SparseFileAfterAOneBlockChangeHasAFewBlocks) {
  // 100 MB with three bytes of data at 500,000 (not at a block boundary):
  // the new file has those, not a block for every buffer of the pass.
  for (const char* repl : {"xyz", "wxyz", "z"}) {
    for (bool shares : {false, true}) {
      test::TempDir d;
      write_sparse(d / "f.bin", 100u << 20, {{500000, "abc"}});
      test::RunResult r =
          run_kelvrep({"-q", "f.bin", "abc", repl}, {.cwd = d.path(), .env = copy_env("none:1:EIO", d / "n", shares)});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_LE(allocated(d / "f.bin"), static_cast<long long>(4 * BLOCK)) << repl << shares;
      const std::string got = read_file(d / "f.bin");
      EXPECT_EQ(got.size(), (100u << 20) - 3 + std::string(repl).size()) << repl;
      EXPECT_EQ(got.compare(500000, std::string(repl).size(), repl), 0) << repl;
    }
  }
}

TEST(SharedBlocksE2E, WhereTheSystemCannotCopyTheBytesAreWrittenAndAFailedCopyFailsTheFile) {
  const std::string content = filler(1 << 20) + "needle" + filler(1 << 20);
  const std::string want = replaced(content, "needle", "thread");
  for (const char* fault : {"copy_file_range:0:EXDEV", "copy_file_range:0:ENOSYS", "copy_file_range:2:EXDEV"}) {
    test::TempDir d;
    write_file(d / "f.txt", content);
    test::RunResult r = run_kelvrep({"-q", "f.txt", "needle", "thread"},
                                    {.cwd = d.path(), .env = copy_env(fault, d / "count"), .workers = 4});
    EXPECT_EQ(r.status, 0) << fault << r.err;
    EXPECT_TRUE(read_file(d / "f.txt") == want) << fault;
    EXPECT_GE(copies_in(d / "count").calls, 1) << fault;
  }
  // The copy of the blocks after the change (the second call) fails.
  for (const char* fault : {"copy_file_range:2:EIO", "copy_file_range:2:ENOSPC"}) {
    test::TempDir d;
    write_file(d / "f.txt", content);
    test::RunResult r = run_kelvrep({"-q", "f.txt", "needle", "thread"},
                                    {.cwd = d.path(), .env = copy_env(fault, d / "count"), .workers = 4});
    EXPECT_EQ(r.status, 1) << fault;
    EXPECT_EQ(r.err, std::string("Error writing output file f.txt: ") +
                         (std::string(fault).find("EIO") != std::string::npos ? "Input/output error"
                                                                              : "No space left on device") +
                         "\n");
    EXPECT_TRUE(read_file(d / "f.txt") == content) << fault;
    EXPECT_EQ(temp_files(d.path()), std::vector<std::string>{});
  }
}

// A file system made in an image and mounted for the test; skipped where
// the tool is missing or the mount is refused (not root, no loop devices).
class MountedImage {
 public:
  MountedImage(const test::TempDir& d, const std::string& mkfs) : dir_(d / "mnt"), image_(d / "fs.img") {
    test::make_dir(dir_);
    if (geteuid() != 0) return;
    if (std::system(("truncate -s 700M " + image_).c_str()) != 0) return;
    if (std::system((mkfs + " " + image_ + " >/dev/null 2>&1").c_str()) != 0) return;
    mounted_ = std::system(("mount -o loop " + image_ + " " + dir_ + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~MountedImage() {
    if (mounted_) (void)umount2(dir_.c_str(), MNT_DETACH);
  }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  long long used() const {
    sync();
    struct statvfs fs;
    if (statvfs(dir_.c_str(), &fs) != 0) return -1;
    return static_cast<long long>(fs.f_blocks - fs.f_bfree) * static_cast<long long>(fs.f_frsize);
  }

 private:
  std::string dir_, image_;
  bool mounted_ = false;
};

TEST(SharedBlocksE2E, OnXfsAndBtrfsTheNewFileSharesAllButAFewBlocks) {
  const struct {
    const char* name;
    const char* mkfs;
  } systems[] = {{"xfs", "mkfs.xfs -q -m reflink=1"}, {"btrfs", "mkfs.btrfs -q"}};
  int tried = 0;
  for (const auto& fs : systems) {
    test::TempDir d;
    MountedImage img(d, fs.mkfs);
    if (!img.mounted()) continue;
    ++tried;
    std::string content = filler(64u << 20);
    for (std::size_t at : {std::size_t{1000}, std::size_t{30000000}, std::size_t{(64u << 20) - 10}})
      content.replace(at, 6, "needle");
    write_file(img.dir() + "/f.txt", content);
    const long long before = img.used();
    test::RunResult r = run_kelvrep({"-q", "f.txt", "needle", "thread"},
                                    {.cwd = img.dir(), .env = copy_env("none:1:EIO", d / "n", false)});
    EXPECT_EQ(r.status, 0) << fs.name << r.err;
    EXPECT_TRUE(read_file(img.dir() + "/f.txt") == replaced(content, "needle", "thread")) << fs.name;
    // Three changed blocks and the file system's own records, not 64 MB.
    EXPECT_LT(img.used() - before, 1 << 20) << fs.name;
    EXPECT_GE(copies_in(d / "n").bytes, (64 << 20) - (1 << 20)) << fs.name;
  }
  if (tried == 0) GTEST_SKIP() << "no xfs or btrfs image could be made and mounted here";
}

}  // namespace

namespace {

// A tmpfs of 16 MB mounted for the test; skipped where the mount is
// refused (not root, or a container without the right).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const test::TempDir& d) : dir_(d / "tmpfs") {
    test::make_dir(dir_);
    mounted_ = geteuid() == 0 && mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) (void)umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  long long used() const {
    struct statvfs fs;
    if (statvfs(dir_.c_str(), &fs) != 0) return -1;
    return static_cast<long long>(fs.f_blocks - fs.f_bfree) * static_cast<long long>(fs.f_frsize);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The largest a child of this process has been, in bytes.
long long peak_of_children() {
  struct rusage use {};
  return getrusage(RUSAGE_CHILDREN, &use) == 0 ? static_cast<long long>(use.ru_maxrss) * 1024 : -1;
}

std::string bytes_at(const std::string& path, std::size_t at, std::size_t n) {
  std::string s(n, '?');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = fd >= 0 ? pread(fd, s.data(), n, static_cast<off_t>(at)) : -1;
  if (fd >= 0) close(fd);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

TEST_P(SharedBlocksE2E, AScanOfASparseFileOnTmpfsFillsNoHole) {
  // 1 GB, nearly all of it holes, on a tmpfs of 16 MB. A mapped read of a
  // hole of a tmpfs file gives it a page: the scan would fill the file
  // system, and hold what it read. Neither a dry run, nor a run that
  // replaces the one occurrence, nor a pipe fed the file takes more than
  // the pages the new file's data needs.
  constexpr std::size_t SIZE = std::size_t{1} << 30, AT = (SIZE / 2) + 100;
  const int workers = GetParam();
  for (const std::string way : {"dry run", "run", "pipe"}) {
    SCOPED_TRACE(way);
    test::TempDir d;
    SmallTmpfs fs(d);
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here (not root, or refused)";
    const std::string f = fs.dir() + "/image.bin";
    write_sparse(f, SIZE, {{4096, "some data"}, {AT, "old"}});
    const long long used = fs.used(), blocks = allocated(f);
    test::RunOptions options{.cwd = fs.dir(), .workers = workers};
    std::vector<std::string> args = {"-q", "image.bin", "old", "new"};
    if (way == "dry run") args.insert(args.begin(), "--dry-run");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (way == "pipe") {
      // Its standard input the file itself, its output thrown away.
      args = {"-p", "old", "new"};
      options.through = {"sh", "-c", "exec \"$0\" \"$@\" < image.bin"};
      options.stdout_fd = null;
    }
    const test::RunResult r = run_kelvrep(args, options);
    close(null);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LE(fs.used(), used + static_cast<long long>(4 * BLOCK));
    EXPECT_LE(allocated(f), blocks + static_cast<long long>(4 * BLOCK));
    EXPECT_LT(peak_of_children(), 128ll << 20) << "the run held what it read";
    EXPECT_EQ(bytes_at(f, AT, 3), way == "run" ? "new" : "old");
    EXPECT_EQ(bytes_at(f, 4096, 9), "some data");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), SIZE);
  }
}

TEST_P(SharedBlocksE2E, NulBytesInTheHolesOfATmpfsFileAreFoundAsAReadFindsThem) {
  // A search made of zeros, or beginning or ending with them, meets the
  // zeros of the holes as a plain read of the file does: the new file is
  // the reference's replacement of what the old one reads as.
  constexpr std::size_t SIZE = 10u << 20;  // large enough to be mapped
  const std::vector<Stretch> data = {{0, "ab"}, {BLOCK - 1, "a"}, {3 * BLOCK, "xa"}, {SIZE - 2, "a"}};
  const struct {
    const char* search;
    std::string bytes;
  } cases[] = {{"x'00'", std::string(1, '\0')},
               {"x'0061'", std::string("\0a", 2)},
               {"x'6100'", std::string("a\0", 2)},
               {"x'6100000000000000'", std::string("a\0\0\0\0\0\0\0", 8)}};
  const int workers = GetParam();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    test::TempDir d;
    SmallTmpfs fs(d);
    if (!fs.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here (not root, or refused)";
    const std::string f = fs.dir() + "/f.bin";
    write_sparse(f, SIZE, data);
    const std::string want = test::reference_replace(read_file(f), c.bytes, "R");
    const test::RunResult r = run_kelvrep({"-q", "f.bin", c.search, "R"}, {.cwd = fs.dir(), .workers = workers});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(f) == want);
  }
}

}  // namespace
