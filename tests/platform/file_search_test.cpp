/*
 * Runs FileSearch over temporary directories filled with files, directories, links and pipes, and
 * compares the names it yields, in order. A search starts with first, which takes a pattern and
 * the kind of entry wanted; while the step is entry, name gives the current one and next moves on.
 * first_both starts two searches over one directory handle, each with its own pattern, kind and
 * step.
 */
#include "platform/file_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/current_dir.h"
#include "support/temp_dir.h"

namespace kelvrep {
namespace {

std::vector<std::string> strings(const PackedNames& names) { return {names.begin(), names.end()}; }

// Runs a whole search and collects its names. first and err receive the outcome of the opening
// call only, taken before next can change it; when that call finds nothing or fails, the loop is
// skipped and the list is empty.
std::vector<std::string> all(const std::string& dir, const char* pattern, Wanted wanted, SearchStep* first = nullptr,
                             SysError* err = nullptr) {
  FileSearch s;
  std::vector<std::string> names;
  SearchStep step = s.first(pattern, wanted, dir.c_str());
  if (first != nullptr) *first = step;
  if (err != nullptr) *err = s.error();
  while (step == SearchStep::entry) {
    names.push_back(s.name());
    step = s.next();
  }
  return names;
}

TEST(FileSearch, FilesOnlyPlainAndVisibleSorted) {
  test::TempDir d;
  for (const char* n : {"b.txt", "a.txt.txt", "a.txt", "C.txt", "\xc3\xa9.txt", ".hidden.txt", "c.md"})
    test::write_file(d / n, "x");
  test::write_file(d / "ro.txt", "x", 0444);
  test::make_dir(d / "dir.txt");
  // Leads to a regular file and matches the pattern, yet must be left out: the link itself is
  // judged, not its target.
  ASSERT_EQ(symlink("a.txt", (d / "link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "fifo.txt").c_str(), 0644), 0);

  // The order is by byte value, not by any locale: 'C' (0x43) comes before 'a' (0x61), and the
  // name that begins with byte 0xc3 comes last. "a.txt" precedes "a.txt.txt", being its prefix.
  // The read-only file is listed like the others.
  EXPECT_EQ(all(d.path(), "*.txt", Wanted::files),
            (std::vector<std::string>{"C.txt", "a.txt", "a.txt.txt", "b.txt", "ro.txt", "\xc3\xa9.txt"}));
  EXPECT_EQ(all(d.path(), "*", Wanted::directories), (std::vector<std::string>{".", "..", "dir.txt"}));
}

// As in the shell, only a pattern that itself begins with '.' matches a
// hidden name, and only a file's: hidden directories stay out.
TEST(FileSearch, PatternBeginningWithADotMatchesHiddenFiles) {
  test::TempDir d;
  for (const char* n : {".bashrc", ".env", ".hidden.txt", "a.rc", "b.txt"}) test::write_file(d / n, "x");
  test::make_dir(d / ".git");
  test::make_dir(d / ".config.rc");
  struct Case {
    const char* pattern;
    Wanted wanted;
    std::vector<std::string> names;
  } cases[] = {
      {".bashrc", Wanted::files, {".bashrc"}},
      {".*rc", Wanted::files, {".bashrc"}},
      {".*", Wanted::files, {".bashrc", ".env", ".hidden.txt"}},
      {"*", Wanted::files, {"a.rc", "b.txt"}},
      {"*rc", Wanted::files, {"a.rc"}},
      {"?env", Wanted::files, {}},
      {".*", Wanted::directories, {".", ".."}},
      {".git", Wanted::directories, {}},
  };
  // "?env" finds nothing although '?' could stand for the dot of ".env": the dot has to be written
  // in the pattern. For directories even the exact name ".git" finds nothing, while "." and ".."
  // are still returned.
  for (const Case& c : cases) EXPECT_EQ(all(d.path(), c.pattern, c.wanted), c.names) << c.pattern;
}

TEST(FileSearch, NothingFoundAndFailure) {
  test::TempDir d;
  // Starts as entry, a value neither search should leave behind. Finding no match is an outcome
  // without an error; a directory that is missing is a failure with one.
  SearchStep step = SearchStep::entry;
  SysError err;
  EXPECT_TRUE(all(d.path(), "*.txt", Wanted::files, &step, &err).empty());
  EXPECT_EQ(step, SearchStep::no_more_files);
  EXPECT_FALSE(err);
  all(d / "missing", "*", Wanted::files, &step, &err);
  EXPECT_EQ(step, SearchStep::failed);
  EXPECT_TRUE(err.no_such_name());
}

TEST(FileSearch, EntriesMadeDuringTheSearchAreNotReturned) {
  test::TempDir d;
  test::write_file(d / "a", "x");
  FileSearch s;
  ASSERT_EQ(s.first("*", Wanted::files, d.path().c_str()), SearchStep::entry);
  // Made after first has returned and before next is called, so the search passes only if the
  // names were already gathered by then.
  test::write_file(d / "b", "x");
  EXPECT_EQ(s.name(), "a");
  EXPECT_EQ(s.next(), SearchStep::no_more_files);
}

TEST(FileSearch, OneReadingForTwoSearches) {
  test::TempDir d;
  for (const char* n : {"b.txt", "a.txt", "c.md", ".hidden.txt"}) test::write_file(d / n, "x");
  test::make_dir(d / "sub.txt");
  test::make_dir(d / "other");
  FileHandle dir;
  FileId id;
  ASSERT_FALSE(open_directory(d.path(), dir, id));
  FileSearch dirs, files;
  // Starts as failed, so the entry expected below must have been set by first_both, which returns
  // the step of the directories and hands back that of the files here.
  SearchStep files_step = SearchStep::failed;
  const SearchStep dirs_step =
      dirs.first_both(dir, "*", Wanted::directories, files, "*.txt", Wanted::files, files_step);
  // A second pair over the same handle, in which the files' pattern matches nothing: none_step has
  // to report that by itself, whatever the directories' search found.
  FileSearch none_dirs, none;
  SearchStep none_step = SearchStep::entry;
  (void)none_dirs.first_both(dir, "*", Wanted::directories, none, "*.none", Wanted::files, none_step);

  EXPECT_EQ(dirs_step, SearchStep::entry);
  EXPECT_EQ(strings(dirs.names()), all(d.path(), "*", Wanted::directories));
  EXPECT_EQ(strings(dirs.names()), (std::vector<std::string>{".", "..", "other", "sub.txt"}));
  EXPECT_EQ(files_step, SearchStep::entry);
  // "sub.txt" matches this pattern too but is a directory, so it appears in the other list only.
  EXPECT_EQ(strings(files.names()), (std::vector<std::string>{"a.txt", "b.txt"}));
  // The second search already stands on its first entry, with no call of first on it.
  EXPECT_EQ(files.name(), "a.txt");
  EXPECT_EQ(none_step, SearchStep::no_more_files);
}

}  // namespace
}  // namespace kelvrep
