#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/replacement.h"

namespace kelvrep {

// The table of --styles: find and repl taken as words, each way of writing
// the words of find paired with the same way of writing those of repl, in
// this order: blanks (user id), snake (user_id), upper snake (USER_ID),
// kebab (user-id), Pascal (UserId), camel (userId), title (User Id), upper
// blanks (USER ID). A string's words are apart by a blank, a tab, _ or -,
// and where its case changes (userId, UserID, HTTPServer); they are taken
// in lower case. Only ASCII letters have a case. A spelling of find that
// another style gave already is not given again. Empty, with fault set,
// when a string has an empty word (_id, a__b) or one spelling of find
// would be replaced by two different ones (id and user id).
std::vector<ReplacePair> style_pairs(std::string_view find, std::string_view repl, std::string& fault);

}  // namespace kelvrep
