#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmdline/arg_table.h"

namespace kelvrep {

// Reads one two-character pair of a hexadecimal literal the way a "%x"
// conversion of just those two characters does: blanks and tabs skipped,
// one sign allowed, then hex digits up to the first other character; the
// low 8 bits of the value. No digit (or a bare "0x") gives nothing.
std::optional<unsigned char> read_hex_pair(char a, char b);

// If text is a literal x'..' (X'..' too), decodes it in place and returns 0;
// plain text is left as it is and also gives 0. A malformed literal gives 1,
// and fault, when given, says what is wrong with it.
int decode_hex_arg(std::string& text, std::string* fault = nullptr);

// The same for an entry of the table; cl.fault says what is wrong.
int decode_hex_arg(CommandLine& cl, int index);

// Decodes the search and the replacement string: false, with cl.fault
// set, when either is a malformed literal or the search string is empty.
bool decode_strings(CommandLine& cl);

}  // namespace kelvrep
