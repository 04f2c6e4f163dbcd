/*
 * Runs match_wildcard() over one table of patterns and names: a match must cover the whole name,
 * case counts, and brackets and backslashes stand for themselves.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

namespace kelvrep {
namespace {

TEST(MatchWildcard, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "A.TXT", false},
      {"*.*", "README", false},
      {"*.*", "a.b", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*ab", "aab", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"[ab]", "[ab]", true},
      {"[ab]", "a", false},
      {"a\\b", "a\\b", true},
      {"", "", true},
      {"", "a", false},
      {"**", "x", true},
      {"x*", "x", true},
  };
  // With "*ab" and "aab", trying "ab" at the first letter fails, so the star must take one "a" and
  // try again.
  for (const Case& c : cases) {
    EXPECT_EQ(match_wildcard(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
}  // namespace kelvrep
