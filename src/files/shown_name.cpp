/*
 * Makes a file name fit to show on a terminal; for other output it is returned byte for byte. The
 * name is walked once: printable ASCII is copied, control bytes are escaped, and a byte from 0x80
 * up is tried as the start of a UTF-8 sequence. A valid sequence is copied whole unless it is a
 * hidden control, whose bytes are each escaped. An invalid byte is escaped alone, and the walk
 * resumes at the next.
 */
#include "files/shown_name.h"

#include <cstdint>

namespace kelvrep {

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point, or 0.
std::size_t utf8_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    // For E2 80 AE, cp goes from 0x2 to 0x80 to 0x202E. A failure here leaves cp half built, so
    // callers must test the length first.
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    cp = cp << 6 | (b & 0x3Fu);
  }
  return len;
}

// C1 controls, and the bidirectional embeddings, overrides and isolates, which can reorder the
// text shown around them.
bool is_hidden_control(std::uint32_t cp) {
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
  // Three octal digits each time, so a digit that follows in the name is not read as part of the
  // escape: 0x1B gives \033.
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string shown_name(std::string_view name, bool terminal) {
  if (!terminal) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // The backslash is escaped as well, so that one in the name cannot be mistaken for the start
      // of an escape.
      if (c < 0x20 || c == 0x7F || c == '\\') {
        escape_byte(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = utf8_at(name, i, cp);
    if (len == 0) {
      escape_byte(out, c);
      ++i;
    } else if (is_hidden_control(cp)) {
      for (std::size_t k = 0; k < len; ++k) escape_byte(out, static_cast<unsigned char>(name[i + k]));
      i += len;
    } else {
      out.append(name.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace kelvrep
