// The NUL-ended list of names, read as it comes.
#include "files/name_list.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using kelvrep::NameList;
using V = std::vector<std::string>;

struct Read {
  V names;
  NameList::Step last = NameList::Step::name;
  // Numbers the names from 1 and does not count bytes: in "|a" the empty name starts at offset 0,
  // yet the position is 1.
  std::uint64_t position = 0;
  std::uint64_t length = 0;
};

// Calls next() until it gives something other than a name, and keeps that last step with the names
// before it. The checks in here are EXPECT because ASSERT needs a function that returns void.
Read read_list(const std::string& content, std::size_t longest = 4095) {
  test::TempDir d;
  test::write_file(d / "list", content);
  const int fd = open((d / "list").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  NameList list(fd, longest);
  Read r;
  for (;;) {
    r.last = list.next();
    if (r.last != NameList::Step::name) break;
    r.names.push_back(list.name());
  }
  // Both are read before the extra next() below, so they describe the step that ended the loop.
  r.position = list.position();
  r.length = list.length();
  EXPECT_EQ(list.next(), NameList::Step::end);  // and stays ended
  close(fd);
  return r;
}

// A C string literal would be cut at its first real NUL, so '|' is written and swapped here:
// "a||b|" becomes the five bytes a, NUL, NUL, b, NUL.
std::string nul(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '|') c = '\0';
  }
  return out;
}

TEST(NameList, GivesEachNameAsWritten) {
  const struct {
    const char* list;  // '|' stands for NUL
    V names;
  } cases[] = {
      {"", {}},
      {"a|", {"a"}},
      {"a", {"a"}},  // the last name without its NUL
      {"a|b c|.d|/abs/x|new\nline|", {"a", "b c", ".d", "/abs/x", "new\nline"}},
      {"*|?|a", {"*", "?", "a"}},
  };
  for (const auto& c : cases) {
    const Read r = read_list(nul(c.list));
    EXPECT_EQ(r.names, c.names) << c.list;
    EXPECT_EQ(r.last, NameList::Step::end) << c.list;
  }
}

TEST(NameList, NamesAcrossBlocksAndAtTheLimit) {
  // Names that straddle each read, and one of exactly the longest length.
  std::string list;
  V names;
  // Lengths of 1 to 97 and 26 letters pair up the same way only after 2522 names, so a piece lost
  // or repeated between reads shows.
  for (int i = 0; i < 3000; ++i) {
    names.push_back(std::string(static_cast<std::size_t>(i % 97 + 1), 'a' + static_cast<char>(i % 26)));
    list += names.back() + '\0';
  }
  names.push_back(std::string(4095, 'z'));
  list += names.back();
  const Read r = read_list(list);
  EXPECT_EQ(r.names, names);
  EXPECT_EQ(r.last, NameList::Step::end);
}

TEST(NameList, AnEmptyOrOverlongNameEndsTheListAtItsPlace) {
  Read r = read_list(nul("a||b|"));
  EXPECT_EQ(r.names, V{"a"});
  EXPECT_EQ(r.last, NameList::Step::empty);
  EXPECT_EQ(r.position, 2u);

  r = read_list(nul("|a"));
  EXPECT_EQ(r.names, V{});
  EXPECT_EQ(r.last, NameList::Step::empty);
  EXPECT_EQ(r.position, 1u);

  // Counted whole, in constant memory, however long it runs on.
  r = read_list("a" + std::string(1, '\0') + std::string(200000, 'x') + std::string(1, '\0') + "b", 4095);
  EXPECT_EQ(r.names, V{"a"});
  EXPECT_EQ(r.last, NameList::Step::too_long);
  EXPECT_EQ(r.position, 2u);
  EXPECT_EQ(r.length, 200000u);

  // One byte over the limit, and ended by the input instead of a NUL.
  r = read_list(std::string(4096, 'x'));
  EXPECT_EQ(r.last, NameList::Step::too_long);
  EXPECT_EQ(r.length, 4096u);
}

}  // namespace
