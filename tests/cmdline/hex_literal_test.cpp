/*
 * Checks how arguments written as x'..' literals become bytes, from one pair of characters up to
 * the search and replacement strings of a command line. The table-driven tests stream the input
 * into their failure messages, so that the failing row can be told.
 */
#include "cmdline/hex_literal.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

// One readable digit is enough: a leading blank or sign is taken, and reading stops at the first
// character that is no digit. So "0g" gives 0, and "-1" gives minus one cut to a byte, 0xff. "0x"
// is a prefix without digits and fails.
TEST(ReadHexPair, FollowsTheRulesOfAHexConversion) {
  struct Case {
    const char* pair;
    int value;  // -1: malformed
  } cases[] = {
      {"0d", 0x0d}, {"FF", 0xff}, {"ff", 0xff}, {"0g", 0x00}, {"5'", 0x05}, {" 1", 0x01}, {"\t9", 0x09},
      {"-1", 0xff}, {"+f", 0x0f}, {"00", 0x00}, {"7A", 0x7a}, {"g0", -1},   {"0x", -1},   {"0X", -1},
      {"  ", -1},   {"+ ", -1},   {"--", -1},   {"x1", -1},   {"-g", -1},   {"''", -1},
  };
  for (const Case& c : cases) {
    std::optional<unsigned char> got = read_hex_pair(c.pair[0], c.pair[1]);
    if (c.value < 0) {
      EXPECT_FALSE(got.has_value()) << c.pair;
    } else {
      // ASSERT leaves the test here, since the next line must not dereference an empty optional.
      ASSERT_TRUE(got.has_value()) << c.pair;
      EXPECT_EQ(*got, c.value) << c.pair;
    }
  }
}

// The closing quote counts only where a new pair would begin: x'5'00' is read as 5', 00 and then
// the quote. What follows that quote is dropped, as in x'41'zz.
TEST(DecodeHexArg, DecodesLiteralsAndLeavesText) {
  struct Case {
    std::string in;
    int rc;
    std::string out;  // when rc is 0
  } cases[] = {
      {"x'0D0a'", 0, "\r\n"},
      {"X'41'", 0, "A"},
      {"x'41'zz", 0, "A"},
      {"x''", 0, ""},
      {"x'00'", 0, std::string(1, '\0')},
      {"x'410042'", 0, std::string("A\0B", 3)},
      {"x'5'00'", 0, std::string("\x05\x00", 2)},  // a pair may hold the quote
      {"x'4'", 1, ""},
      {"x'41", 1, ""},
      {"x'", 1, ""},
      {"x'mas", 1, ""},
      {"x'0x'", 1, ""},
      {"hello", 0, "hello"},
      {"x", 0, "x"},
      {"'41'", 0, "'41'"},
      {"y'41'", 0, "y'41'"},
      {"", 0, ""},
  };
  for (Case c : cases) {
    // The argument is decoded in place, so a copy keeps c.in for the messages.
    std::string t = c.in;
    EXPECT_EQ(decode_hex_arg(t), c.rc) << c.in;
    if (c.rc == 0) {
      EXPECT_EQ(t, c.out) << c.in;
    }
  }
}

TEST(DecodeHexArg, SaysWhatIsWrongWithALiteral) {
  struct Case {
    std::string in, fault;
  } cases[] = {
      {"x'0d0'", "x'0d0' has an odd number of hexadecimal digits"},
      {"x'4'", "x'4' has an odd number of hexadecimal digits"},
      {"x'41", "x'41 has no closing quote"},
      {"x'", "x' has no closing quote"},
      {"x'mas", "x'mas holds ma, which is no hexadecimal byte"},
      {"X'41zz42'", "X'41zz42' holds zz, which is no hexadecimal byte"},
      {"x'\n\x1b'", "x'\\n\\033' holds \\n\\033, which is no hexadecimal byte"},
  };
  for (const Case& c : cases) {
    std::string t = c.in, fault;
    EXPECT_EQ(decode_hex_arg(t, &fault), 1) << c.in;
    EXPECT_EQ(fault, c.fault);
  }
}

// Emptiness is judged on the decoded bytes, so x'' is refused like "". An empty replacement is
// taken.
TEST(DecodeStrings, RefusesAMalformedLiteralOrAnEmptySearchString) {
  struct Case {
    const char *find, *repl;
    std::string fault;  // empty: taken
  } cases[] = {
      {"a", "", ""},
      {"x'00'", "x''", ""},
      {"", "b", "the search string is empty"},
      {"x''", "b", "the search string is empty"},
      {"x'4'", "b", "x'4' has an odd number of hexadecimal digits"},
      // The search string's fault first, then the replacement's, then emptiness.
      {"x'4'", "x'5", "x'4' has an odd number of hexadecimal digits"},
      {"", "x'5", "x'5 has no closing quote"},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    cl.find_index = 2;
    cl.repl_index = 3;
    cl.arg_table[2].text = c.find;
    cl.arg_table[3].text = c.repl;
    EXPECT_EQ(decode_strings(cl), c.fault.empty()) << c.find << " " << c.repl;
    EXPECT_EQ(cl.fault, c.fault);
  }
}

TEST(DecodeHexArg, SetsTheEntryLength) {
  CommandLine cl;
  cl.arg_table[2].text = "x'0d0a00'";
  EXPECT_EQ(decode_hex_arg(cl, 2), 0);
  // The zero byte counts: a length taken as for a C string would be 2.
  EXPECT_EQ(cl.arg_table[2].text.size(), 3u);
  cl.arg_table[3].text = "plain";
  EXPECT_EQ(decode_hex_arg(cl, 3), 0);
  EXPECT_EQ(cl.arg_table[3].text.size(), 5u);
}

}  // namespace
}  // namespace kelvrep
