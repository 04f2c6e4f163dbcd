#include "cmdline/pairs_file.h"

#include <algorithm>
#include <utility>

#include "cmdline/arg_table.h"
#include "cmdline/hex_literal.h"
#include "platform/shown_name.h"

namespace kelvrep {

namespace {

// The longest line a pair may take: both sides, the tab and a CR.
constexpr std::size_t LONGEST_LINE = 2 * MAX_ARG_LENGTH + 2;

const std::string TOO_LONG = " is longer than " + with_commas(MAX_ARG_LENGTH) + " bytes";

}  // namespace

std::string ascii_folded(std::string_view s) {
  std::string f(s);
  for (char& c : f) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return f;
}

bool PairsParser::refuse(std::string why) {
  fault_ = "pairs line " + with_commas(number_) + ": " + std::move(why);
  return false;
}

bool PairsParser::take(std::string_view bytes) {
  if (!fault_.empty()) return false;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    line_.append(bytes.substr(0, end));
    if (end == std::string_view::npos) {
      // A comment is skipped however long it is: its mark is all it keeps.
      if (line_.front() == '#') line_.resize(1);
      // A line longer than any pair is wrong however it goes on: told
      // without holding the rest.
      if (line_.size() > LONGEST_LINE) {
        ++number_;
        const std::size_t tab = line_.find('\t');
        return refuse(tab > MAX_ARG_LENGTH ? "the search string" + TOO_LONG : "the replacement" + TOO_LONG);
      }
      return true;
    }
    bytes.remove_prefix(end + 1);
    ++number_;
    if (!take_line(line_)) return false;
    line_.clear();
  }
  return true;
}

bool PairsParser::finish() {
  if (!fault_.empty()) return false;
  if (line_.empty()) return true;
  ++number_;
  const bool ok = take_line(line_);
  line_.clear();
  return ok;
}

bool PairsParser::take_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  const std::size_t tab = line.find('\t');
  // The search string's length first, as take tells a line too long for
  // any pair before its end is read: a long line without a tab is told
  // the same whichever way it came.
  if (std::min(tab, line.size()) > MAX_ARG_LENGTH) return refuse("the search string" + TOO_LONG);
  if (tab == std::string_view::npos) return refuse("no tab between the search string and its replacement");
  std::string find(line.substr(0, tab));
  std::string repl(line.substr(tab + 1));
  if (repl.size() > MAX_ARG_LENGTH) return refuse("the replacement" + TOO_LONG);
  std::string why;
  if (decode_hex_arg(find, &why) != 0 || decode_hex_arg(repl, &why) != 0) return refuse(why);
  if (find.empty()) return refuse("the search string is empty");
  if (pairs_.size() == MAX_PAIRS) return refuse("more than " + with_commas(MAX_PAIRS) + " pairs");
  const auto [at, added] =
      earlier_.try_emplace(ignore_case_ ? ascii_folded(find) : find, Earlier{number_, pairs_.size()});
  if (!added) {
    const Earlier& first = at->second;
    std::string again = "the search string of line " + with_commas(first.line) + " again";
    if (pairs_[first.index].find != find) again += ", in another case (--ignore-case)";
    return refuse(again);
  }
  pairs_.push_back({std::move(find), std::move(repl)});
  return true;
}

}  // namespace kelvrep
