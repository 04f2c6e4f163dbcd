#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvrep {

// One JSON object on a line of its own (JSON Lines), its members in the
// order they are added. A string member holds bytes: valid UTF-8 goes as
// text; any other is carried byte for byte, each byte as the character of
// the same number (U+0000 to U+00FF), and a member KEY_bytes: true follows
// it, so that a reader recovers the bytes exactly (in Python,
// value.encode("latin-1")). Quotes, backslashes and control characters are
// escaped as JSON requires, DEL and the C1 controls too; nothing else.
class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view bytes);
  JsonLine& number(std::string_view key, std::uint64_t n);
  JsonLine& boolean(std::string_view key, bool b);
  // The object, closed, with its line end.
  std::string line() const { return (text_.empty() ? std::string("{") : text_) + "}\n"; }

 private:
  void key(std::string_view name);

  std::string text_;
};

// bytes as a JSON string, quotes included; whether they were valid UTF-8
// (else each byte is a character of its own).
std::string json_string(std::string_view bytes, bool& utf8);

}  // namespace kelvrep
