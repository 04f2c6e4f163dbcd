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

struct Read {
  std::vector<std::string> names;
  NameList::Step last = NameList::Step::name;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
};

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
  r.position = list.position();
  r.length = list.length();
  EXPECT_EQ(list.next(), NameList::Step::end);
  close(fd);
  return r;
}

TEST(NameList, GivesEachNameAsWritten) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_list("").names, V{});
  EXPECT_EQ(read_list(std::string("a\0b c\0", 6)).names, (V{"a", "b c"}));
}

}  // namespace
