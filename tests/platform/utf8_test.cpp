#include "platform/utf8.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/wtf8.h"

namespace kelvrep {
namespace {

constexpr auto REJECTED = Surrogates::rejected;
constexpr auto ACCEPTED = Surrogates::accepted;

TEST(Utf8Decode, Sequences) {
  const struct {
    std::string bytes;
    Surrogates surrogates;
    std::size_t len;  // 0: the first byte starts no valid sequence
    char32_t cp;
  } cases[] = {
      {"", REJECTED, 0, 0},
      {"a", REJECTED, 1, U'a'},
      {std::string(1, '\0'), REJECTED, 1, 0},
      {"\x7f", REJECTED, 1, 0x7F},
      {"\xc2\x80", REJECTED, 2, 0x80},
      {"\xc3\xa9x", REJECTED, 2, 0xE9},  // what follows is not its business
      {"\xdf\xbf", REJECTED, 2, 0x7FF},
      {"\xe0\xa0\x80", REJECTED, 3, 0x800},
      {"\xe6\x97\xa5", REJECTED, 3, 0x65E5},
      {"\xed\x9f\xbf", REJECTED, 3, 0xD7FF},
      {"\xee\x80\x80", REJECTED, 3, 0xE000},
      {"\xef\xbf\xbf", REJECTED, 3, 0xFFFF},
      {"\xf0\x90\x80\x80", REJECTED, 4, 0x10000},
      {"\xf0\x9f\x98\x80", REJECTED, 4, 0x1F600},
      {"\xf4\x8f\xbf\xbf", REJECTED, 4, 0x10FFFF},
      // Continuation bytes, and bytes UTF-8 never has.
      {"\x80", REJECTED, 0, 0},
      {"\xbf\xbf", REJECTED, 0, 0},
      {"\xc0\xaf", REJECTED, 0, 0},
      {"\xc1\xbf", REJECTED, 0, 0},
      {"\xf5\x80\x80\x80", REJECTED, 0, 0},
      {"\xff", ACCEPTED, 0, 0},
      // Overlong forms, and past U+10FFFF.
      {"\xe0\x9f\xbf", ACCEPTED, 0, 0},
      {"\xf0\x8f\xbf\xbf", ACCEPTED, 0, 0},
      {"\xf4\x90\x80\x80", ACCEPTED, 0, 0},
      // Cut short by the end, or by a byte that continues nothing.
      {"\xc3", REJECTED, 0, 0},
      {"\xe6\x97", REJECTED, 0, 0},
      {"\xf0\x9f\x98", ACCEPTED, 0, 0},
      {"\xc3\x41", REJECTED, 0, 0},
      {"\xe6\x41\xa5", REJECTED, 0, 0},
      {"\xe6\x97\xc3\xa9", REJECTED, 0, 0},
      {"\xf0\x9f\x98\x41", ACCEPTED, 0, 0},
      // Surrogates: WTF-8's, never UTF-8's.
      {"\xed\xa0\x80", REJECTED, 0, 0},
      {"\xed\xbf\xbf", REJECTED, 0, 0},
      {"\xed\xa0\x80", ACCEPTED, 3, 0xD800},
      {"\xed\xb0\x80", ACCEPTED, 3, 0xDC00},
      {"\xed\xbf\xbf", ACCEPTED, 3, 0xDFFF},
  };
  for (const auto& c : cases) {
    char32_t cp = 0xABCD;
    EXPECT_EQ(utf8_decode(c.bytes, cp, c.surrogates), c.len) << testing::PrintToString(c.bytes);
    EXPECT_EQ(cp, c.len == 0 ? char32_t{0xABCD} : c.cp) << testing::PrintToString(c.bytes);
  }
}

// Every code point, as the WTF-8 encoder writes it, decodes to itself and
// its whole length; a surrogate only where surrogates are accepted.
TEST(Utf8Decode, EveryCodePointComesBack) {
  for (char32_t want = 0; want <= 0x10FFFF; ++want) {
    std::u16string unit;
    if (want < 0x10000) {
      unit = std::u16string(1, static_cast<char16_t>(want));
    } else {
      unit = {static_cast<char16_t>(0xD800 + ((want - 0x10000) >> 10)),
              static_cast<char16_t>(0xDC00 + ((want - 0x10000) & 0x3FF))};
    }
    const std::string bytes = utf16_to_wtf8(unit);
    const bool surrogate = want >= 0xD800 && want <= 0xDFFF;
    char32_t cp = 0;
    ASSERT_EQ(utf8_decode(bytes, cp, ACCEPTED), bytes.size()) << std::hex << static_cast<unsigned>(want);
    ASSERT_EQ(cp, want) << std::hex << static_cast<unsigned>(want);
    ASSERT_EQ(utf8_decode(bytes, cp, REJECTED), surrogate ? 0 : bytes.size())
        << std::hex << static_cast<unsigned>(want);
  }
}

TEST(Utf8Length, WhatTheLeadByteClaims) {
  const struct {
    unsigned char lead;
    std::size_t len;
  } cases[] = {
      {0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
      {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF8, 4}, {0xFF, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_length(c.lead), c.len) << int{c.lead};
}

}  // namespace
}  // namespace kelvrep
