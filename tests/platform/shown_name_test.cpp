#include "platform/shown_name.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

TEST(ShownName, TerminalSeesEveryControlEscaped) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"a\nb\tc\rd\x07\x08\x0b\x0c", "a\\nb\\tc\\rd\\a\\b\\v\\f"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x1b[2J\x7f", "\\033[2J\\177"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xc2\x9b", "c1 \\302\\233"},  // U+009B, the one-byte CSI
      {"bidi \xe2\x80\xae \xe2\x81\xa6", "bidi \\342\\200\\256 \\342\\201\\246"},
      {"\xe2\x80\xa9", "\xe2\x80\xa9"},      // U+2029 is shown as it is
      {"bad \xff \xc3", "bad \\377 \\303"},  // not UTF-8, or cut short
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
       "\\300\\257 \\355\\240\\200 \\364\\220\\200\\200"},  // overlong, surrogate, too high
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name(c.name, true), c.shown) << c.name;
    EXPECT_EQ(shown_name(c.name, false), c.name);
  }
}

}  // namespace
}  // namespace kelvrep
