// Directories by their handles: the way up is checked, a link another user
// could have planted is not followed, and one that cannot be searched
// cannot be opened.
#include "platform/current_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "platform/file_ops.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

// The calls return an error that is false on success, so ASSERT_FALSE means the call worked.
// open_parent gets the child's handle and the identity its parent should have, and reports a
// mismatch through moved.
TEST(CurrentDir, GoingUpTakesOnlyTheDirectoryItCameFrom) {
  test::TempDir d;
  test::make_dir(d / "a");
  test::make_dir(d / "a/b");
  test::make_dir(d / "other");
  FileHandle a, b;
  FileId a_id, b_id;
  ASSERT_FALSE(open_directory(d / "a", a, a_id));
  ASSERT_FALSE(open_subdirectory(a, "b", b, b_id));
  FileHandle up;
  // Starts as true, so that the false expected below must have been written by open_parent.
  bool moved = true;
  ASSERT_FALSE(open_parent(b, a_id, up, moved));
  EXPECT_FALSE(moved);
  FileInfo info;
  ASSERT_FALSE(file_info(up, info));
  EXPECT_EQ(info.id, a_id);

  // Moved out from under the walk: ".." is another directory now.
  ASSERT_EQ(std::rename((d / "a/b").c_str(), (d / "other/b").c_str()), 0);
  // b still refers to the same directory after the rename, since a handle follows the directory
  // and not its path. Its ".." is now other, whose identity is not a_id: that counts as moved and
  // not as an error, and no handle is given out.
  FileHandle again;
  ASSERT_FALSE(open_parent(b, a_id, again, moved));
  EXPECT_TRUE(moved);
  EXPECT_FALSE(again.valid());
}

TEST(CurrentDir, ALinkAnotherUserCouldHavePlantedIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "making links of other users takes root";
  test::TempDir d;
  test::make_dir(d / "real");
  test::make_dir(d / "shared");
  ASSERT_EQ(chown((d / "shared").c_str(), 1234, 1234), 0);
  // Sticky and writable by everyone, as a shared temporary directory is: any user may add a link
  // here.
  ASSERT_EQ(chmod((d / "shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink((d / "real").c_str(), (d / "shared/planted").c_str()), 0);
  // lchown changes the link itself, where chown would follow it and change real. User 4321 is
  // neither the directory's owner (1234) nor the one running the test.
  ASSERT_EQ(lchown((d / "shared/planted").c_str(), 4321, 4321), 0);
  ASSERT_EQ(symlink((d / "real").c_str(), (d / "shared/owners").c_str()), 0);
  ASSERT_EQ(lchown((d / "shared/owners").c_str(), 1234, 1234), 0);
  FileHandle start, dir;
  FileId real_id, id;
  ASSERT_FALSE(open_directory(d.path(), start, id));
  ASSERT_FALSE(open_directory(d / "real", dir, real_id));

  std::string refused;
  FileHandle planted;
  EXPECT_TRUE(open_listed_dir(start, "shared/planted/", planted, id, refused));
  // The refused link is named as far as the link itself, without the trailing slash.
  EXPECT_EQ(refused, "shared/planted");
  EXPECT_FALSE(planted.valid());

  // The directory's owner's link is followed, to where it leads.
  FileHandle owners;
  ASSERT_FALSE(open_listed_dir(start, "shared/owners/", owners, id, refused));
  // refused still held "shared/planted" from the call before, so a call that succeeds has to clear
  // it.
  EXPECT_EQ(refused, "");
  EXPECT_EQ(id, real_id);
}

TEST(CurrentDir, ADirectoryThatCannotBeSearchedCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root may search any directory";
  test::TempDir d;
  test::make_dir(d / "shut");
  ASSERT_EQ(chmod((d / "shut").c_str(), 0), 0);
  FileHandle top, shut;
  FileId id;
  ASSERT_FALSE(open_directory(d.path(), top, id));
  // Tried both from the parent's handle and by full path, since each is a separate way in.
  EXPECT_TRUE(open_subdirectory(top, "shut", shut, id));
  EXPECT_FALSE(shut.valid());
  EXPECT_TRUE(open_directory(d / "shut", shut, id));
  // Mode 0 also forbids listing, so access is given back before d goes out of scope.
  chmod((d / "shut").c_str(), 0755);
}

}  // namespace
}  // namespace kelvrep
