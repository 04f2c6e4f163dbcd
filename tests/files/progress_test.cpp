#include "files/progress.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace kelvrep {
namespace {

// Whether text is whole characters of UTF-8 only.
bool whole_characters(std::string_view text) {
  char32_t cp;
  for (std::size_t n = 0; !text.empty(); text.remove_prefix(n)) {
    if ((n = utf8_decode(text, cp, Surrogates::rejected)) == 0) return false;
  }
  return true;
}

// The columns the line is taken to fill: two for each character beyond ASCII.
std::size_t columns(const std::string& text) {
  std::size_t n = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) n += c < 0x80 ? 1 : 2;
  }
  return n;
}

TEST(Progress, ALineCutToANarrowTerminalEndsOnAWholeCharacter) {
  // A large file named in three-byte characters, whose name's end stays
  // in the figures however narrow the terminal is.
  Progress::Figures f;
  f.files = 1;
  f.bytes = 3 << 20;
  f.large = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac.bin";
  f.percent = 5;
  f.dir = "d\xc3\xa9";
  for (int width = 0; width <= 80; ++width) {
    const std::string line = Progress::compose(f, width);
    EXPECT_TRUE(whole_characters(line)) << width << ": " << line;
    EXPECT_LE(columns(line), static_cast<std::size_t>(width)) << line;
  }
}

TEST(Progress, CountsAreWrittenAsTheReportWritesThem) {
  // Digits alone, as in "Processed 12345 file(s) for a total of 1234567
  // changes."; a size in bytes the same way until it is a KB.
  const struct {
    std::uint64_t files, bytes, changes;
    std::string line;
  } cases[] = {
      {1, 1, 1, "1 file, 1 byte read, 1 change"},
      {12345, 1023, 1234567, "12345 files, 1023 bytes read, 1234567 changes"},
      {0, 1536, 0, "0 files, 1.5 KB read, 0 changes"},
  };
  for (const auto& c : cases) {
    Progress::Figures f;
    f.files = c.files;
    f.bytes = c.bytes;
    f.changes = c.changes;
    EXPECT_EQ(Progress::compose(f, 80), c.line);
  }
}

}  // namespace
}  // namespace kelvrep
