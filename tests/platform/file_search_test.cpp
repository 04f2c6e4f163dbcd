#include "platform/file_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kelvrep {
namespace {

std::vector<std::string> all(const std::string& dir, const char* pattern, unsigned mask, int* code = nullptr) {
  FileSearch s;
  std::vector<std::string> names;
  int rc = s.first(pattern, mask, dir.c_str());
  if (code != nullptr) *code = rc;
  while (rc == SEARCH_OK) {
    names.push_back(s.name());
    rc = s.next();
  }
  return names;
}

TEST(FileSearch, FilesOnlyPlainAndVisibleSorted) {
  test::TempDir d;
  for (const char* n : {"b.txt", "a.txt", "C.txt", "\xc3\xa9.txt", ".hidden.txt", "c.md"}) test::write_file(d / n, "x");
  test::write_file(d / "ro.txt", "x", 0444);
  test::make_dir(d / "dir.txt");
  ASSERT_EQ(symlink("a.txt", (d / "link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "fifo.txt").c_str(), 0644), 0);

  EXPECT_EQ(all(d.path(), "*.txt", MASK_FILES),
            (std::vector<std::string>{"C.txt", "a.txt", "b.txt", "ro.txt", "\xc3\xa9.txt"}));
  EXPECT_EQ(all(d.path(), "*", MASK_DIRECTORIES), (std::vector<std::string>{".", "..", "dir.txt"}));
}

TEST(FileSearch, Codes) {
  test::TempDir d;
  int code = -1;
  EXPECT_TRUE(all(d.path(), "*.txt", MASK_FILES, &code).empty());
  EXPECT_EQ(code, ERROR_NO_MORE_FILES);
  all(d / "missing", "*", MASK_FILES, &code);
  EXPECT_EQ(code, ENOENT);
}

TEST(FileSearch, EntriesMadeDuringTheSearchAreNotReturned) {
  test::TempDir d;
  test::write_file(d / "a", "x");
  FileSearch s;
  ASSERT_EQ(s.first("*", MASK_FILES, d.path().c_str()), SEARCH_OK);
  test::write_file(d / "b", "x");
  EXPECT_EQ(s.name(), "a");
  EXPECT_EQ(s.next(), ERROR_NO_MORE_FILES);
}

}  // namespace
}  // namespace kelvrep
