#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvrep {

// A name as the report shows it. Into a pipe or a file it goes byte for
// byte, so that scripts get the real name. On a terminal every byte that
// could move the cursor, retitle the window, reorder the text or fake a
// line of the report is shown escaped instead, as ls -b does: "\n", "\t"
// and the like, "\\" for the backslash, "\ooo" (octal) for every other
// control byte, for C1 controls and bidirectional overrides written in
// UTF-8, and for every byte that is not valid UTF-8.
std::string shown_name(std::string_view name, bool terminal);

// A count as messages show it: 5000 as "5,000".
std::string with_commas(std::uint64_t n);

// A line of a file's text as the report shows it: on a terminal escaped as
// a name is, but for the tab and the backslash, which text is full of and
// which drive no terminal.
std::string shown_text(std::string_view text, bool terminal);

}  // namespace kelvrep
