/*
 * Decodes UTF-8 one sequence at a time, taking the length from the lead byte and storing the code
 * point only once each check has passed.
 */
#include "platform/utf8.h"

namespace kelvrep {

std::size_t utf8_length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

std::size_t utf8_decode(std::string_view s, char32_t& cp, Surrogates surrogates) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if (lead < 0xC2 || lead > 0xF4) return 0;
  const std::size_t len = utf8_length(lead);
  if (len > s.size()) return 0;
  // The mask keeps the lead's payload bits: for E2 82 AC, len is 3, 0x7F >> 3 is 0x0F, and c goes
  // from 0x2 to 0x82 to 0x20AC.
  char32_t c = lead & (0x7Fu >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    c = c << 6 | (byte(k) & 0x3Fu);
  }
  // The least value each length may carry: below it the form is overlong.
  constexpr char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < LEAST[len] || c > 0x10FFFF) return 0;
  if (c >= 0xD800 && c <= 0xDFFF && surrogates == Surrogates::rejected) return 0;
  cp = c;
  return len;
}

}  // namespace kelvrep
