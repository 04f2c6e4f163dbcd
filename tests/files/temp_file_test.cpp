/*
 * Tests that create_temp_file makes a new file of its own beside the given path. The counter in
 * TempNames picks the first candidate name and is left just past the one used. Names already taken
 * are stepped over, and a failure comes back as a SysError.
 */
#include "files/temp_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "files/path_names.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"
#include "support/here.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

using test::here;

TEST(TempFile, TakenNamesAndPlantedLinksAreSkippedNeverOpened) {
  test::TempDir d;
  const unsigned pid = process_id();
  // The next three candidates: a file, a link to a file, a link to nowhere.
  test::write_file(d / temp_name(pid, 40), "someone's");
  test::write_file(d / "target", "keep");
  ASSERT_EQ(symlink((d / "target").c_str(), (d / temp_name(pid, 41)).c_str()), 0);
  // Nothing creates made-through-link, so it would exist afterwards only if an open had followed
  // this link.
  ASSERT_EQ(symlink((d / "made-through-link").c_str(), (d / temp_name(pid, 42)).c_str()), 0);

  TempNames counters;
  counters.next = 40;
  FileHandle file;
  std::string path;
  // A SysError tests true when it holds a failure, so false means the file was made.
  ASSERT_FALSE(create_temp_file(here(), d / "a.txt", counters, file, path));
  set_interrupt_cleanup(here(), "");
  EXPECT_EQ(path, d / temp_name(pid, 43));
  // With 40, 41 and 42 taken, 43 is used and 44 comes next.
  EXPECT_EQ(counters.next, 44u);
  struct stat st {};
  // lstat does not follow links, so a link at path would fail the S_ISREG check.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(d / temp_name(pid, 40)), "someone's");
  EXPECT_EQ(test::read_file(d / "target"), "keep");
  EXPECT_FALSE(test::exists(d / "made-through-link"));

  // The counter wraps round at the last candidate.
  counters.next = TEMP_NAMES - 1;
  FileHandle second;
  std::string path2;
  ASSERT_FALSE(create_temp_file(here(), d / "a.txt", counters, second, path2));
  set_interrupt_cleanup(here(), "");
  EXPECT_EQ(path2, d / temp_name(pid, TEMP_NAMES - 1));
  EXPECT_EQ(counters.next, 0u);
}

TEST(TempFile, ADirectoryThatTakesNoFileGivesTheReason) {
  test::TempDir d;
  TempNames counters;
  FileHandle file;
  std::string path;
  const SysError err = create_temp_file(here(), d / "missing/a.txt", counters, file, path);
  EXPECT_TRUE(err.no_such_name());
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace kelvrep
