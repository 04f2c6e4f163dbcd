#include "cmdline/hex_literal.h"

#include "platform/shown_name.h"

namespace kelvrep {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<unsigned char> read_hex_pair(char a, char b) {
  const char pair[2] = {a, b};
  std::size_t p = 0;
  while (p < 2 && (pair[p] == ' ' || pair[p] == '\t')) ++p;
  bool negative = false;
  if (p < 2 && (pair[p] == '+' || pair[p] == '-')) negative = pair[p++] == '-';
  // "0x" is the prefix of a hexadecimal number with no digits after it.
  if (p == 0 && pair[0] == '0' && (pair[1] == 'x' || pair[1] == 'X')) return std::nullopt;
  unsigned value = 0;
  std::size_t digits = 0;
  for (; p < 2 && hex_digit(pair[p]) >= 0; ++p, ++digits) {
    value = value * 16 + static_cast<unsigned>(hex_digit(pair[p]));
  }
  if (digits == 0) return std::nullopt;
  if (negative) value = 0u - value;
  return static_cast<unsigned char>(value & 0xFFu);
}

int decode_hex_arg(std::string& t, std::string* fault) {
  if (t.size() < 2 || (t[0] != 'x' && t[0] != 'X') || t[1] != '\'') return 0;
  // Decoding overwrites the literal that a message would show.
  const std::string literal = fault != nullptr ? t : std::string();
  // What is wrong, at position p of the literal.
  const auto malformed = [&](std::size_t p) {
    if (fault == nullptr) return 1;
    *fault = shown_name(literal, true);
    if (p + 1 < literal.size()) {
      *fault += " holds " + shown_name(literal.substr(p, 2), true) + ", which is no hexadecimal byte";
    } else if (literal.find('\'', 2) == std::string::npos) {
      *fault += " has no closing quote";
    } else {
      *fault += " has an odd number of hexadecimal digits";
    }
    return 1;
  };
  std::size_t p = 2, count = 0;
  while (p >= t.size() || t[p] != '\'') {
    // The literal ends before a whole pair: no closing quote, or odd digits.
    if (p >= t.size() || p + 1 >= t.size()) return malformed(p);
    std::optional<unsigned char> byte = read_hex_pair(t[p], t[p + 1]);
    if (!byte) return malformed(p);
    t[count++] = static_cast<char>(*byte);
    p += 2;
  }
  // Whatever follows the closing quote is ignored.
  t.resize(count);
  return 0;
}

int decode_hex_arg(CommandLine& cl, int index) {
  ArgEntry& e = cl.arg_table[static_cast<std::size_t>(index)];
  return decode_hex_arg(e.text, &cl.fault);
}

bool decode_strings(CommandLine& cl) {
  if (decode_hex_arg(cl, cl.find_index) != 0 || decode_hex_arg(cl, cl.repl_index) != 0) return false;
  // An empty search string would match nowhere and everywhere at once.
  if (cl.arg_table[static_cast<std::size_t>(cl.find_index)].text.empty()) {
    cl.fault = "the search string is empty";
    return false;
  }
  return true;
}

}  // namespace kelvrep
