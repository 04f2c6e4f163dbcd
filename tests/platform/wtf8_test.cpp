#include "platform/wtf8.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

TEST(Wtf8, RoundTripsEveryKindOfName) {
  const std::u16string cases[] = {
      u"",
      u"plain.txt",
      u"Ünïcødé-名前.txt",
      u"\U0001F600 emoji",        // a pair of surrogates
      std::u16string(1, 0xD800),  // a lone high surrogate
      std::u16string(1, 0xDC00),  // a lone low surrogate
      std::u16string{u'a', 0xDBFF, u'b', 0xDFFF},
      // Lone, beside the characters on either side of the low surrogates.
      std::u16string{0xD800, 0xE000},
      std::u16string{0xDBFF, 0xDBFF, u'x'},
      std::u16string{0xD7FF, 0xDC00},
  };
  for (const std::u16string& s : cases) EXPECT_EQ(wtf8_to_utf16(utf16_to_wtf8(s)), s);
}

TEST(Wtf8, EncodesAsUtf8WherePairedAndAsSurrogatesWhereNot) {
  EXPECT_EQ(utf16_to_wtf8(u"\u00e9"), "\xc3\xa9");
  EXPECT_EQ(utf16_to_wtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(utf16_to_wtf8(std::u16string(1, 0xD83D)), "\xed\xa0\xbd");
  // U+E000 is no low surrogate: the high one before it stays lone.
  EXPECT_EQ(utf16_to_wtf8(std::u16string{0xD800, 0xE000}), "\xed\xa0\x80\xee\x80\x80");
  EXPECT_EQ(utf16_to_wtf8(std::u16string{0xDBFF, 0xDFFF}), "\xf4\x8f\xbf\xbf");
}

TEST(Wtf8, BytesThatStartNoSequenceBecomeReplacementCharacters) {
  EXPECT_EQ(wtf8_to_utf16("a\xff"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(wtf8_to_utf16("\xc3"), u"\uFFFD");                                // cut short
  EXPECT_EQ(wtf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");                      // overlong '/'
  // F4 90 80 80 would give 0x110000, so its four bytes are replaced one by one.
  EXPECT_EQ(wtf8_to_utf16("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // beyond U+10FFFF
}

}  // namespace
}  // namespace kelvrep
