/*
 * Checks the making of full Windows paths as work on strings alone: a current directory and a name
 * go in, and one normalized absolute path comes out. What the strings cannot tell, the current
 * directory of another drive, full_path asks of a callback, for which other_drive stands in here.
 * The root's length and the extended form are checked on paths that are already full.
 */
#include "platform/drive_paths.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

// Compares with a capital 'D' only, so "d:rel\x" becomes "D:\work\src\rel\x" only if full_path
// passes the letter in upper case. Drives other than D are at their root.
std::string other_drive(char drive) { return drive == 'D' ? "D:\\work\\src" : std::string(1, drive) + ":\\"; }

TEST(DrivePaths, FullPathsAsTheSystemMakesThem) {
  struct Case {
    const char* cwd;
    const char* name;
    const char* full;
  } cases[] = {
      {"C:\\docs", "a.txt", "C:\\docs\\a.txt"},
      {"C:\\docs", "sub/a.txt", "C:\\docs\\sub\\a.txt"},
      {"C:\\docs", "..\\x", "C:\\x"},
      {"C:\\docs", "..\\..\\..\\x", "C:\\x"},  // never above the root
      {"C:\\docs", ".\\.\\x\\.", "C:\\docs\\x"},
      {"C:\\docs", "\\top", "C:\\top"},
      {"C:\\docs", "\\", "C:\\"},
      {"C:\\", "a", "C:\\a"},
      {"C:\\docs", "c:rel", "C:\\docs\\rel"},  // the current drive's directory
      {"c:\\docs", "C:rel", "C:\\docs\\rel"},  // in either case
      {"c:\\docs", "c:..\\x", "C:\\x"},
      {"C:\\docs", "d:rel\\x", "D:\\work\\src\\rel\\x"},
      {"C:\\docs", "D:..", "D:\\work"},
      {"C:\\docs", "E:", "E:\\"},
      {"C:\\docs", "e:\\abs\\\\y", "E:\\abs\\y"},
      {"C:\\docs", "\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir\\f"},
      {"\\\\srv\\share\\dir", "..\\..\\f", "\\\\srv\\share\\f"},
      {"\\\\srv\\share\\dir", "\\f", "\\\\srv\\share\\f"},
      {"C:\\docs", "\\\\?\\C:\\long\\x", "C:\\long\\x"},
      {"C:\\docs", "\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\docs", "con.txt", "C:\\docs\\con.txt"},
  };
  // On a share the root is server and share together: from "\\srv\share\dir", the first ".." of
  // "..\..\f" takes off dir and the second has nothing left to take.
  for (const Case& c : cases) EXPECT_EQ(full_path(c.cwd, c.name, other_drive), c.full) << c.cwd << " + " << c.name;
}

TEST(DrivePaths, RootsAndTheExtendedForm) {
  EXPECT_EQ(root_length("C:\\docs"), 3u);
  EXPECT_EQ(root_length("C:\\"), 3u);
  // 12 counts the separator after the share: 2 + 3 (srv) + 1 + 5 (share) + 1. "C:docs" has no
  // root, being relative to the drive's directory.
  EXPECT_EQ(root_length("\\\\srv\\share\\dir"), 12u);
  EXPECT_EQ(root_length("docs"), 0u);
  EXPECT_EQ(root_length("C:docs"), 0u);
  EXPECT_EQ(extended_path("C:\\docs\\nul"), "\\\\?\\C:\\docs\\nul");
  EXPECT_EQ(extended_path("\\\\srv\\share\\x"), "\\\\?\\UNC\\srv\\share\\x");
}

TEST(DrivePaths, LongPathsStayWhole) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "directory-" + std::to_string(i) + "\\";
  name += "f.txt";
  const std::string full = full_path("C:\\", name, other_drive);
  // Well past the classic Windows limit of 260 characters, so a fixed buffer of that size would
  // cut the path.
  EXPECT_GT(full.size(), 400u);
  EXPECT_EQ(full, "C:\\" + name);
}

}  // namespace
}  // namespace kelvrep
