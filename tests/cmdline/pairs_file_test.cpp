#include "cmdline/pairs_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cmdline/arg_table.h"

namespace kelvrep {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Parsed {
  Pairs pairs;
  std::string fault;
};

// The file given to the parser in pieces of step bytes, as reads bring it.
Parsed parsed(const std::string& file, bool ignore_case = false, std::size_t step = 1 << 16) {
  PairsParser parser(ignore_case);
  bool ok = true;
  for (std::size_t at = 0; ok && at < file.size(); at += step)
    ok = parser.take(std::string_view(file).substr(at, step));
  ok = ok && parser.finish();
  Parsed out;
  out.fault = parser.fault();
  EXPECT_EQ(ok, out.fault.empty()) << file;
  if (ok) {
    for (const ReplacePair& p : parser.pairs()) out.pairs.emplace_back(p.find, p.repl);
  }
  return out;
}

TEST(PairsParser, ReadsOnePairALine) {
  struct Case {
    std::string file;
    Pairs pairs;
  } cases[] = {
      {"red\tgreen\n", {{"red", "green"}}},
      {"red\tgreen", {{"red", "green"}}},
      {"a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
      // Empty lines and comments are skipped, CR LF ones too.
      {"\n# a comment\n\r\na\tb\n#\tno pair\n", {{"a", "b"}}},
      // The first tab splits the line: the replacement keeps the others.
      {"a\tb\tc\t\n", {{"a", "b\tc\t"}}},
      {"a\t\n", {{"a", ""}}},
      // Only a line's last CR is its end.
      {"a\tb\r\r\n", {{"a", "b\r"}}},
      {" a \t b \n", {{" a ", " b "}}},
      {"x'0d0a'\tx'0a'\nx'09'\tTAB\nx'41'\tx''\n", {{"\r\n", "\n"}, {"\t", "TAB"}, {"A", ""}}},
      {std::string("a\0b\tc\n", 6), {{std::string("a\0b", 3), "c"}}},
      // A # starts a comment only as the line's first byte.
      {" #a\tb\n", {{" #a", "b"}}},
      {"", {}},
      {"# nothing\n\n", {}},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
      const Parsed got = parsed(c.file, false, step);
      EXPECT_EQ(got.fault, "") << c.file;
      EXPECT_EQ(got.pairs, c.pairs) << c.file << " in pieces of " << step;
    }
  }
}

TEST(PairsParser, RefusesTheFirstWrongLineByItsNumber) {
  const std::string longest(MAX_ARG_LENGTH, 'a');
  const std::string too_long(MAX_ARG_LENGTH + 1, 'a');
  std::string too_many;
  for (std::size_t i = 0; i <= MAX_PAIRS; ++i) too_many += std::to_string(i) + "\tx\n";
  struct Case {
    std::string file;
    bool ignore_case;
    std::string fault;
  } cases[] = {
      {"a\tb\n\n# c\nno tab here\n", false, "pairs line 4: no tab between the search string and its replacement"},
      {"a\tb\nlast", false, "pairs line 2: no tab between the search string and its replacement"},
      {"\tb\n", false, "pairs line 1: the search string is empty"},
      {"x''\tb\n", false, "pairs line 1: the search string is empty"},
      {"a\tb\r\n\r\n\tc\r\n", false, "pairs line 3: the search string is empty"},
      {"x'0d0\tb\n", false, "pairs line 1: x'0d0 has no closing quote"},
      {"a\tx'zz'\n", false, "pairs line 1: x'zz' holds zz, which is no hexadecimal byte"},
      {too_long + "\tb\n", false, "pairs line 1: the search string is longer than 1,023 bytes"},
      {"a\t" + too_long + "\n", false, "pairs line 1: the replacement is longer than 1,023 bytes"},
      // However long the line goes on, without a line end.
      {"a\tb\n" + std::string(1 << 20, 'a'), false, "pairs line 2: the search string is longer than 1,023 bytes"},
      {"a\t" + std::string(1 << 20, 'b'), false, "pairs line 1: the replacement is longer than 1,023 bytes"},
      // A long line without a tab, whole in one read or not.
      {"a\tb\n" + std::string(3000, 'a') + "\n", false, "pairs line 2: the search string is longer than 1,023 bytes"},
      {"a\tb\nc\td\na\te\n", false, "pairs line 3: the search string of line 1 again"},
      // The bytes count: a literal is its bytes.
      {"A\tb\nx'41'\tc\n", false, "pairs line 2: the search string of line 1 again"},
      {"teh\tthe\nTEH\tTHE\n", true,
       "pairs line 2: the search string of line 1 again, in another case (--ignore-case)"},
      {"teh\tthe\nteh\tthe\n", true, "pairs line 2: the search string of line 1 again"},
      {too_many, false, "pairs line 100,001: more than 100,000 pairs"},
  };
  for (const Case& c : cases) {
    for (const std::size_t step : {std::size_t{7}, std::size_t{1} << 16}) {
      const Parsed got = parsed(c.file, c.ignore_case, step);
      EXPECT_EQ(got.fault, c.fault) << c.file.substr(0, 40) << " in pieces of " << step;
    }
  }
  // At the limits, and letters of either case apart without --ignore-case.
  EXPECT_EQ(parsed(longest + "\t" + longest + "\r\n").pairs, (Pairs{{longest, longest}}));
  EXPECT_EQ(parsed("#" + std::string(1 << 20, 'x') + "\na\tb").pairs, (Pairs{{"a", "b"}}));
  EXPECT_EQ(parsed("teh\tthe\nTEH\tTHE\n").pairs, (Pairs{{"teh", "the"}, {"TEH", "THE"}}));
  too_many.erase(too_many.rfind("100000\t"));
  EXPECT_EQ(parsed(too_many).pairs.size(), MAX_PAIRS);
}

}  // namespace
}  // namespace kelvrep
