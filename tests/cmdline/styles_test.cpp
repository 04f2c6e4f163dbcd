/*
 * Checks the table of pairs that style_pairs makes from one search string and one replacement.
 * Both are split into words and written in eight styles, and a pair that comes up twice is kept
 * once. If one spelling of the search string would need two different replacements, the result is
 * a message in fault and no pairs at all.
 */
#include "cmdline/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvrep {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order style_pairs gives, so the comparisons below fail on a changed order as well as
// on a changed spelling.
Pairs pairs_of(const std::string& find, const std::string& repl, std::string& fault) {
  Pairs out;
  for (const ReplacePair& p : style_pairs(find, repl, fault)) out.emplace_back(p.find, p.repl);
  return out;
}

// Shared by the rows that differ only in how the words were given: the result depends on the
// words, not on the style they came in.
const Pairs USER_ID = {
    {"user id", "account key"}, {"user_id", "account_key"}, {"USER_ID", "ACCOUNT_KEY"}, {"user-id", "account-key"},
    {"UserId", "AccountKey"},   {"userId", "accountKey"},   {"User Id", "Account Key"}, {"USER ID", "ACCOUNT KEY"},
};

// The last capital of a run goes with the small letters after it, so HTTPServer is HTTP and
// Server. A single word such as user has only three spellings, user, USER and User, hence three
// pairs. With "user name" and "login" all eight stay, because the search sides differ even where
// the replacements are alike.
TEST(StylePairs, WritesBothStringsInEveryStyle) {
  struct Case {
    std::string find, repl;
    Pairs pairs;
  } cases[] = {
      // The words may be given in any of the styles.
      {"user id", "account key", USER_ID},
      {"user_id", "account-key", USER_ID},
      {"USER_ID", "AccountKey", USER_ID},
      {"userId", "ACCOUNT KEY", USER_ID},
      {"User\tId", "account_Key", USER_ID},
      {"UserID", "accountKey", USER_ID},
      // Spellings that coincide are given once.
      {"user", "account", {{"user", "account"}, {"USER", "ACCOUNT"}, {"User", "Account"}}},
      {"user name",
       "login",
       {{"user name", "login"},
        {"user_name", "login"},
        {"USER_NAME", "LOGIN"},
        {"user-name", "login"},
        {"UserName", "Login"},
        {"userName", "login"},
        {"User Name", "Login"},
        {"USER NAME", "LOGIN"}}},
      // A run of capitals is a word; a digit ends a word before a capital.
      {"HTTPServer",
       "web host",
       {{"http server", "web host"},
        {"http_server", "web_host"},
        {"HTTP_SERVER", "WEB_HOST"},
        {"http-server", "web-host"},
        {"HttpServer", "WebHost"},
        {"httpServer", "webHost"},
        {"Http Server", "Web Host"},
        {"HTTP SERVER", "WEB HOST"}}},
      {"utf8Name",
       "x",
       {{"utf8 name", "x"},
        {"utf8_name", "x"},
        {"UTF8_NAME", "X"},
        {"utf8-name", "x"},
        {"Utf8Name", "X"},
        {"utf8Name", "x"},
        {"Utf8 Name", "X"},
        {"UTF8 NAME", "X"}}},
      // Only ASCII letters have a case; other bytes are as given.
      {"caf\xc3\xa9", "bar", {{"caf\xc3\xa9", "bar"}, {"CAF\xc3\xa9", "BAR"}, {"Caf\xc3\xa9", "Bar"}}},
      {"id", "", {{"id", ""}, {"ID", ""}, {"Id", ""}}},
  };
  for (const Case& c : cases) {
    std::string fault;
    EXPECT_EQ(pairs_of(c.find, c.repl, fault), c.pairs) << c.find << " " << c.repl;
    EXPECT_EQ(fault, "") << c.find;
  }
}

// The first clash is the one reported: id is the same with a blank or an underscore, but "user id"
// and "user_id" are not. A newline, unlike a tab, does not part words, so a\nb is one word and
// clashes in the same way; the message shows it escaped.
TEST(StylePairs, RefusesWhatMakesNoTable) {
  struct Case {
    std::string find, repl, fault;
  } cases[] = {
      {"_id", "key", "--styles: _id has an empty word (words are apart by one blank, _ or -)"},
      {"user__id", "key", "--styles: user__id has an empty word (words are apart by one blank, _ or -)"},
      {"user ", "key", "--styles: user  has an empty word (words are apart by one blank, _ or -)"},
      {"user", "account-", "--styles: account- has an empty word (words are apart by one blank, _ or -)"},
      {"id", "user id", "--styles: id would be replaced by both user id and user_id (give both strings as many words)"},
      {"a\nb", "c d", "--styles: a\\nb would be replaced by both c d and c_d (give both strings as many words)"},
      // Words of one letter, or that begin with a digit, are written alike
      // in two cases where the replacement's are not.
      {"i", "index",
       "--styles: I would be replaced by both INDEX and Index (its case cannot tell which is meant: give such pairs "
       "with --pairs)"},
      {"x y", "width height",
       "--styles: X Y would be replaced by both Width Height and WIDTH HEIGHT (its case cannot tell which is meant: "
       "give such pairs with --pairs)"},
      {"2fa", "otp",
       "--styles: 2fa would be replaced by both otp and Otp (its case cannot tell which is meant: give such pairs with "
       "--pairs)"},
  };
  for (const Case& c : cases) {
    std::string fault;
    // Spellings without a clash are not returned either, so a caller never gets part of a table.
    EXPECT_EQ(pairs_of(c.find, c.repl, fault), Pairs{}) << c.find;
    EXPECT_EQ(fault, c.fault) << c.find;
  }
}

}  // namespace
}  // namespace kelvrep
