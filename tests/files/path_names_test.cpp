/*
 * Checks how a path is cut into drive, directory, name and extension, how such pieces are joined
 * again, and what temporary names look like. Splitting leaves each separator, colon and dot inside
 * a piece, so joining the pieces of a split path gives the same text back. Pieces written by hand
 * may lack the separator or the dot, and joining then supplies it.
 */
#include "files/path_names.h"

#include "platform/path_join.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

TEST(SplitPath, Pieces) {
  struct Case {
    const char* path;
    PathPieces want;
  } cases[] = {
      {"C:\\DOCS\\*.TXT", {"C:", "\\DOCS\\", "*", ".TXT"}},
      {"C:\\*.TXT", {"C:", "\\", "*", ".TXT"}},
      {"*.*", {"", "", "*", ".*"}},
      {"A:README", {"A:", "", "README", ""}},
      {".profile", {"", "", "", ".profile"}},
      {"FILE.", {"", "", "FILE", "."}},
      {"\\DIR.X\\FILE", {"", "\\DIR.X\\", "FILE", ""}},
      {"SUB/FILE.TXT", {"", "SUB/", "FILE", ".TXT"}},
      {"/home/ann/a.tar.gz", {"", "/home/ann/", "a.tar", ".gz"}},
      {"docs/", {"", "docs/", "", ""}},
      {"", {"", "", "", ""}},
  };
  // The extension runs from the last dot after the directory: "a.tar.gz" gives "a.tar" and ".gz",
  // ".profile" is all extension, and the dot in "\DIR.X\FILE" does not count.
  for (const Case& c : cases) {
    PathPieces p = split_path(c.path);
    EXPECT_EQ(p.drive, c.want.drive) << c.path;
    EXPECT_EQ(p.dir, c.want.dir) << c.path;
    EXPECT_EQ(p.name, c.want.name) << c.path;
    EXPECT_EQ(p.ext, c.want.ext) << c.path;
  }
}

TEST(MakePath, JoinsAndRoundTrips) {
  EXPECT_EQ(make_path({"", "", "a1f00000", ".CTN"}), "a1f00000.CTN");
  EXPECT_EQ(make_path({"", "", "NAME", "TXT"}), "NAME.TXT");
  const std::string sep(1, PATH_SEPARATOR);
  EXPECT_EQ(make_path({"X:", "D", "", ""}), "X:D" + sep);
  EXPECT_EQ(make_path({"", "dir", "f", ""}), "dir" + sep + "f");
  // "FILE." has the extension ".", which must not gain a second dot, and "x" has none and must not
  // gain one.
  for (const char* p : {"SUB/FILE.TXT", "/home/ann/a.tar.gz", "C:\\DOCS\\*.TXT", ".profile", "FILE.", "x"}) {
    EXPECT_EQ(make_path(split_path(p)), p);
  }
}

// Only a directory that ends in no separator gets one, and that one is
// the system's own.
TEST(MakePath, PutsTheSystemsSeparatorWhereOneIsMissing) {
  const std::string sep(1, PATH_SEPARATOR);
  const struct {
    PathPieces pieces;
    std::string want;
  } cases[] = {
      {{"", "sub", "f", ".x"}, "sub" + sep + "f.x"},
      {{"C:", "\\DOCS", "f", ".x"}, "C:\\DOCS" + sep + "f.x"},
      {{"", "a/b", "", ".x"}, "a/b" + sep + ".x"},
      {{"", "sub/", "f", ".x"}, "sub/f.x"},
      {{"", "sub\\", "f", ".x"}, "sub\\f.x"},
      {{"C:", "", "f", ".x"}, "C:f.x"},
      {{"", "", "f", ""}, "f"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_path(c.pieces), c.want) << c.pieces.dir;
}

// The stem is always eight characters here: the last three hex digits of the first number, then
// the second in five decimal digits. So 0x12345 and 42 give "345" and "00042".
TEST(TempName, Form) {
  EXPECT_EQ(temp_name(0xa1f, 0), "a1f00000.CTN");
  EXPECT_EQ(temp_name(0x12345, 42), "34500042.CTN");
  EXPECT_EQ(temp_name(7, 99999), "00799999.CTN");
  EXPECT_NE(temp_name(7, 1), temp_name(7, 2));
}

}  // namespace
}  // namespace kelvrep
