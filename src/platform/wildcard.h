#pragma once

#include <string_view>

namespace kelvrep {

// Matches name against pattern byte for byte: '*' matches any run of bytes
// (also none), '?' exactly one byte, every other byte only itself.
bool match_wildcard(std::string_view pattern, std::string_view name);

// The same over UTF-16 code units, for names already folded to one case.
bool match_wildcard(std::u16string_view pattern, std::u16string_view name);

}  // namespace kelvrep
