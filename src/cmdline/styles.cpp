#include "cmdline/styles.h"

#include <array>

#include "platform/shown_name.h"

namespace kelvrep {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '_' || c == '-'; }
char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a new word begins at s[i] of a run without separators: an
// upper-case letter after a lower-case one or a digit (userId), or the
// last of several upper-case letters before a lower-case one (HTTPServer).
bool word_starts(std::string_view s, std::size_t i) {
  if (i == 0 || !is_upper(s[i])) return false;
  if (is_lower(s[i - 1]) || is_digit(s[i - 1])) return true;
  return is_upper(s[i - 1]) && i + 1 < s.size() && is_lower(s[i + 1]);
}

// The words of s in lower case; false where one would be empty.
bool words_of(std::string_view s, std::vector<std::string>& words) {
  words.clear();
  if (s.empty()) return true;
  std::string word;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_separator(s[i])) {
      if (word.empty()) return false;
      words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (word_starts(s, i) && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    word += lower(s[i]);
  }
  if (word.empty()) return false;
  words.push_back(std::move(word));
  return true;
}

// How a style writes each word, and what goes between them.
enum class Case { lower, upper, capital, camel };

struct Style {
  Case letters;
  std::string_view between;
};

constexpr std::array<Style, 8> STYLES = {{
    {Case::lower, " "},
    {Case::lower, "_"},
    {Case::upper, "_"},
    {Case::lower, "-"},
    {Case::capital, ""},
    {Case::camel, ""},
    {Case::capital, " "},
    {Case::upper, " "},
}};

std::string written(const std::vector<std::string>& words, const Style& style) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += style.between;
    std::string word = words[i];
    const bool capital = style.letters == Case::capital || (style.letters == Case::camel && i > 0);
    if (style.letters == Case::upper) {
      for (char& c : word) c = upper(c);
    } else if (capital && !word.empty()) {
      word[0] = upper(word[0]);
    }
    s += word;
  }
  return s;
}

std::string echoed(std::string_view s) { return shown_name(s, true); }

// Whether a and b differ in the case of their letters alone.
bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<ReplacePair> style_pairs(std::string_view find, std::string_view repl, std::string& fault) {
  std::vector<std::string> find_words, repl_words;
  const bool find_ok = words_of(find, find_words);
  if (!find_ok || !words_of(repl, repl_words)) {
    fault = "--styles: " + echoed(find_ok ? repl : find) + " has an empty word (words are apart by one blank, _ or -)";
    return {};
  }
  std::vector<ReplacePair> pairs;
  for (const Style& style : STYLES) {
    ReplacePair pair{written(find_words, style), written(repl_words, style)};
    bool given = false;
    for (const ReplacePair& p : pairs) {
      if (p.find != pair.find) continue;
      if (p.repl != pair.repl) {
        // Replacements apart only by case: find's words are written alike in
        // both cases (a word of one letter, or that begins with a digit).
        const char* hint = same_but_case(p.repl, pair.repl)
                               ? " (its case cannot tell which is meant: give such pairs with --pairs)"
                               : " (give both strings as many words)";
        fault = "--styles: " + echoed(pair.find) + " would be replaced by both " + echoed(p.repl) + " and " +
                echoed(pair.repl) + hint;
        return {};
      }
      given = true;
    }
    if (!given) pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace kelvrep
