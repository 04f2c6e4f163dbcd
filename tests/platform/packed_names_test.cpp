#include "platform/packed_names.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

std::vector<std::string> strings(const PackedNames& names) { return {names.begin(), names.end()}; }

// Names of every length come back whole, in the order given, after any
// reordering; two lists are equal only name for name.
TEST(PackedNames, KeepsEachNameWholeThroughAReordering) {
  PackedNames names;
  const std::string long_name(255, 'x');
  for (const std::string& n : {std::string("b"), std::string(""), long_name, std::string("a.txt")}) names.push_back(n);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(strings(names), (std::vector<std::string>{"b", "", long_name, "a.txt"}));
  names.reorder({3, 0, 2, 1});
  EXPECT_EQ(strings(names), (std::vector<std::string>{"a.txt", "b", long_name, ""}));
  EXPECT_EQ(names[2].size(), 255u);

  PackedNames same;
  for (const char* n : {"a.txt", "b"}) same.push_back(n);
  same.push_back(long_name);
  EXPECT_FALSE(same == names);
  same.push_back("");
  EXPECT_TRUE(same == names);
  same.clear();
  EXPECT_TRUE(same.empty());
}

}  // namespace
}  // namespace kelvrep
