#pragma once

#include <string>
#include <string_view>

namespace kelvrep {

// Windows names are UTF-16 and may hold a surrogate without its pair; the
// program works in UTF-8. WTF-8 is UTF-8 that also encodes such a lone
// surrogate, so every name survives the way there and back.

// UTF-16 to WTF-8: paired surrogates become one 4-byte sequence, a lone one
// its own 3-byte sequence.
std::string utf16_to_wtf8(std::u16string_view s);

// WTF-8 to UTF-16. A byte that starts no valid sequence becomes U+FFFD.
std::u16string wtf8_to_utf16(std::string_view s);

}  // namespace kelvrep
