/*
 * Converts between UTF-16 and WTF-8, which is UTF-8 that also admits lone surrogates, so a file
 * name that is not valid UTF-16 survives the way there and back.
 */
#include "platform/wtf8.h"

#include "platform/utf8.h"

namespace kelvrep {

namespace {

void put(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

std::string utf16_to_wtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a full pair is joined; a lone half goes to put as it is and becomes three bytes.
    if (high_surrogate(c) && i + 1 < s.size() && low_surrogate(s[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    put(out, c);
  }
  return out;
}

std::u16string wtf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = utf8_decode(s.substr(i), c, Surrogates::accepted);
    // Nothing could be decoded here: one byte becomes U+FFFD and decoding resumes at the next, so
    // the loop always advances.
    if (n == 0) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += n;
    if (c >= 0x10000) {
      // Splits 0x1F600 back: 0xF600 has the top bits 0x3D and the low ten 0x200, giving D83D DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace kelvrep
