/*
 * Turns raw bytes into JSON string literals and gathers named members into one JSON object. The
 * bytes are checked as UTF-8 in full before the first is written, because the answer decides how
 * those from 0x80 up are written. The object grows in one buffer, and that buffer being empty
 * marks the next member as the first.
 */
#include "files/json_lines.h"

#include "platform/utf8.h"

namespace kelvrep {

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_decode(s.substr(at), cp, Surrogates::rejected);
    // Without this return a length of 0 would leave at where it is and the loop would never end.
    if (len == 0) return false;
    at += len;
  }
  return true;
}

// The escape of a character below U+0100 that JSON may not have as it is,
// or none.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

void append_u_escape(std::string& out, unsigned char c) {
  constexpr char HEX[] = "0123456789abcdef";
  out += "\\u00";
  out += HEX[c >> 4];
  out += HEX[c & 0xF];
}

}  // namespace

std::string json_string(std::string_view bytes, bool& utf8) {
  // The loop's look at the byte after 0xC2 stays in bounds because valid UTF-8 has a continuation
  // byte there.
  utf8 = valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (const std::string_view e = short_escape(c); !e.empty()) {
      out += e;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      append_u_escape(out, c);
    } else if (c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
      // A C1 control (U+0080 to U+009F), which a terminal would act on.
      append_u_escape(out, static_cast<unsigned char>(bytes[++at]));
    } else {
      out += bytes[at];
    }
  }
  out += '"';
  return out;
}

// The name is written unescaped, so it must hold nothing that JSON would escape.
void JsonLine::key(std::string_view name) {
  text_ += text_.empty() ? "{\"" : ",\"";
  text_ += name;
  text_ += "\":";
}

JsonLine& JsonLine::text(std::string_view name, std::string_view bytes) {
  bool utf8 = true;
  key(name);
  text_ += json_string(bytes, utf8);
  if (!utf8) boolean(std::string(name) + "_bytes", true);
  return *this;
}

JsonLine& JsonLine::number(std::string_view name, std::uint64_t n) {
  key(name);
  text_ += std::to_string(n);
  return *this;
}

JsonLine& JsonLine::boolean(std::string_view name, bool b) {
  key(name);
  text_ += b ? "true" : "false";
  return *this;
}

}  // namespace kelvrep
