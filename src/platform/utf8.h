#pragma once

#include <cstddef>
#include <string_view>

namespace kelvrep {

// Whether an encoded surrogate (U+D800 to U+DFFF) is taken as a code
// point. UTF-8 has none; WTF-8 has them, for the lone surrogates a Windows
// name may hold.
enum class Surrogates { rejected, accepted };

// How many bytes a sequence starting with lead claims: 2 from 0xC0, 3 from
// 0xE0, 4 from 0xF0 up; 1 for ASCII and for a continuation byte. Only a
// claim: utf8_decode tells whether the sequence is there and valid.
std::size_t utf8_length(unsigned char lead);

// The sequence at the start of s: its length, with its code point in cp.
// 0 (cp untouched) when s is empty or its first byte starts no valid
// sequence: a continuation byte, a byte UTF-8 never has (0xC0, 0xC1, 0xF5
// and up), a sequence cut short by the end of s or by a byte that is no
// continuation, an overlong form, a value past U+10FFFF, or a surrogate
// that surrogates rejects. The caller then takes one byte as invalid and
// decodes on from the next.
std::size_t utf8_decode(std::string_view s, char32_t& cp, Surrogates surrogates);

}  // namespace kelvrep
