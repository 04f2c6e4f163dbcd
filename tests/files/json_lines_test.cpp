#include "files/json_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvrep {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndCarriesOtherBytesOneByOne) {
  const struct {
    std::string bytes;
    std::string json;
    bool utf8;
  } cases[] = {
      {"", "\"\"", true},
      {"a.txt", "\"a.txt\"", true},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\"", true},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", true},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\"", true},
      {"-x", "\"-x\"", true},
      // Valid UTF-8 goes as it is.
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"", true},
      // but for the C1 controls, which a terminal would act on.
      {"a\xc2\x9b"
       "2J\xc2\x85\xc2\x80\xc2\x9f\xc2\xa0",
       "\"a\\u009b2J\\u0085\\u0080\\u009f\xc2\xa0\"", true},
      // Anything else: every byte from 0x80 up as its own character,
      // valid sequences among them too.
      {"\xff", "\"\\u00ff\"", false},
      {"caf\xc3\xa9\xff\n", "\"caf\\u00c3\\u00a9\\u00ff\\n\"", false},
      {"\xc3", "\"\\u00c3\"", false},                        // cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\"", false},             // overlong
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", false},  // a lone surrogate, as WTF-8 has it
  };
  for (const auto& c : cases) {
    bool utf8 = !c.utf8;
    EXPECT_EQ(json_string(c.bytes, utf8), c.json) << c.json;
    EXPECT_EQ(utf8, c.utf8) << c.json;
  }
}

TEST(JsonLine, MembersInTheirOrderAndAFlagAfterAStringOfBytes) {
  EXPECT_EQ(JsonLine().line(), "{}\n");
  EXPECT_EQ(JsonLine().text("type", "file").number("changes", 18446744073709551615u).boolean("b", false).line(),
            "{\"type\":\"file\",\"changes\":18446744073709551615,\"b\":false}\n");
  EXPECT_EQ(JsonLine().text("path", "a\xff").text("message", "m").line(),
            "{\"path\":\"a\\u00ff\",\"path_bytes\":true,\"message\":\"m\"}\n");
}

}  // namespace
}  // namespace kelvrep
