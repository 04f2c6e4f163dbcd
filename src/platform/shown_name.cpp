/*
 * Turns names and text into printable strings, and groups the digits of counts. Both public
 * wrappers go through one loop, which walks the bytes, settles ASCII on the spot and decodes the
 * rest as UTF-8. Without a terminal the loop is skipped and the input is copied as it is.
 */
#include "platform/shown_name.h"

#include "platform/utf8.h"

namespace kelvrep {

namespace {

// Covers only code points from 0x80 up; the caller handles ASCII controls and 0x7F before
// decoding.
bool is_hidden_control(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void escape_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Three octal digits, zeros kept, so a digit that follows cannot join the escape: 0x1B gives
  // \033.
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

std::string shown(std::string_view name, bool terminal, bool text) {
  if (!terminal) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // Text keeps its tabs and backslashes: they drive no terminal.
      const bool kept = text && (c == '\t' || c == '\\');
      if (!kept && (c < 0x20 || c == 0x7F || c == '\\')) {
        escape_byte(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_decode(name.substr(i), cp, Surrogates::rejected);
    // Steps over one byte only, so a valid sequence right after a bad byte is still decoded.
    if (len == 0) {
      escape_byte(out, c);
      ++i;
    } else if (is_hidden_control(cp)) {
      // Each byte is escaped, not the code point: U+202E becomes \342\200\256.
      for (std::size_t k = 0; k < len; ++k) escape_byte(out, static_cast<unsigned char>(name[i + k]));
      i += len;
    } else {
      out.append(name.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace

std::string shown_name(std::string_view name, bool terminal) { return shown(name, terminal, false); }

std::string shown_text(std::string_view text, bool terminal) { return shown(text, terminal, true); }

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so positions still to come do not shift: 1234567, 1234,567, 1,234,567.
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return digits;
}

}  // namespace kelvrep
