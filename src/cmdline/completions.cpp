/*
 * Builds the completion scripts for bash, zsh and fish as strings, from the tables of long options
 * and their aliases. Each public function walks the options in table order and picks the shell's
 * wording by whether a value is absent, optional or required, and by whether the table lists words
 * for it. All three draw on one helper for an option's names; the bash script also needs the
 * shortened forms. Nothing is kept between calls, so they can be made in any order.
 */
#include "cmdline/completions.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cmdline/arg_table.h"

namespace kelvrep {

namespace {

// The option's names with their "--": its own, then its aliases'.
std::vector<std::string> spellings(const LongOption& o) {
  std::vector<std::string> names = {"--" + std::string(o.name)};
  for (const LongOptionAlias& alias : long_option_aliases()) {
    if (alias.option == o.name) names.push_back("--" + std::string(alias.name));
  }
  return names;
}

// Every way the command line takes the option's name: each beginning of
// one of its names that names only it, with its "--".
std::vector<std::string> beginnings(const LongOption& o) {
  std::vector<std::string> found;
  for (const std::string& name : spellings(o)) {
    // Starting at 3 leaves out the bare "--", which ends the options and names none.
    for (std::size_t n = 3; n <= name.size(); ++n) {
      const std::string begun = name.substr(0, n);
      const std::vector<const LongOption*> meant = long_options_meant(std::string_view(begun).substr(2));
      // The match is by address, so o must be the table's own element: a copy would yield no
      // beginnings at all.
      if (meant.size() != 1 || meant.front() != &o) continue;
      // Names of one option can share a beginning, as --ab and --ac share --a; it is kept once.
      if (std::find(found.begin(), found.end(), begun) == found.end()) found.push_back(begun);
    }
  }
  return found;
}

// The words of a list separated by blanks.
std::vector<std::string_view> words_of(std::string_view list) {
  std::vector<std::string_view> words;
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    // With no blank left, find gives npos and substr takes the whole rest: "a b" gives "a", then
    // "b". The words are views into list's text, which must outlive them.
    words.push_back(list.substr(0, blank));
    list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
  }
  return words;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string s;
  // Whether a separator is due is judged by the text so far, not by position, so empty parts at
  // the front bring none.
  for (const std::string& p : parts) s += (s.empty() ? "" : std::string(between)) + p;
  return s;
}

// text in single quotes for a POSIX shell, or zsh.
std::string single_quoted(std::string_view text) {
  std::string q = "'";
  // Nothing can be escaped inside these quotes, so a quote closes them, stands escaped, and opens
  // them again: it's becomes 'it'\''s'.
  for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// text in single quotes for fish, which takes \' and \\ in them.
std::string fish_quoted(std::string_view text) {
  std::string q = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') q += '\\';
    q += c;
  }
  return q + "'";
}

// A description in the brackets of a zsh option: its brackets, colons and
// backslashes escaped.
std::string zsh_description(std::string_view text) {
  std::string d;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\' || c == ':') d += '\\';
    d += c;
  }
  return d;
}

}  // namespace

std::string bash_completion() {
  std::string offered;
  std::string values;
  std::string next;
  for (const LongOption& o : long_options()) {
    const std::string name = "--" + std::string(o.name);
    // A required value is offered only as --name=, an optional one both with and without the "=".
    if (o.value != OptionValue::required) offered += " " + name;
    if (o.value != OptionValue::none) offered += " " + name + "=";
    if (o.value == OptionValue::none) continue;
    // No beginning belongs to two options, so the case branches made from these patterns never
    // overlap.
    const std::string pattern = joined(beginnings(o), " | ");
    // Only a required value may be the next word; an optional one has to follow "=".
    if (o.value == OptionValue::required) next += (next.empty() ? "" : " | ") + pattern;
    values += "      " + pattern + ") ";
    // Without listed words the script returns with COMPREPLY empty, and "complete -o default" then
    // falls back to file names.
    values += o.value_words.empty() ? std::string("return 0 ;;\n") : "words=" + single_quoted(o.value_words) + " ;;\n";
  }
  std::string s =
      "# bash completion for kelvrep: its long options, the words some of their\n"
      "# values are, and file names elsewhere. Made from kelvrep's table of\n"
      "# options when it is built.\n"
      "\n"
      "_kelvrep() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} option= prefix= words= i\n"
      "  COMPREPLY=()\n"
      "  # After \"--\" every argument is a file specification or a string.\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    [[ ${COMP_WORDS[i]} == -- ]] && return 0\n"
      "  done\n"
      "  # A value after \"=\": bash makes the \"=\" a word of its own, unless\n"
      "  # COMP_WORDBREAKS leaves it out. A value the option needs may also be\n"
      "  # the next word.\n"
      "  if [[ $cur == = ]]; then\n"
      "    option=${COMP_WORDS[COMP_CWORD - 1]} cur=\n"
      "  elif ((COMP_CWORD > 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then\n"
      "    option=${COMP_WORDS[COMP_CWORD - 2]}\n"
      "  elif [[ $cur == --*=* ]]; then\n"
      "    option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}\n"
      "  elif ((COMP_CWORD > 1)); then\n"
      "    case ${COMP_WORDS[COMP_CWORD - 1]} in\n";
  // Were next empty, this would write a branch without a pattern, a syntax error in bash.
  if (!next.empty()) s += "      " + next + ") option=${COMP_WORDS[COMP_CWORD - 1]} ;;\n";
  // The value branches must precede the *) branch, as case takes the first match. In the -W list,
  // substr(1) drops the blank that begins offered, so the table must hold at least one option.
  s += "    esac\n"
       "  fi\n"
       "  if [[ -n $option ]]; then\n"
       "    # A file name unless the option's value is one of some words.\n"
       "    case $option in\n" +
       values +
       "      *) return 0 ;;\n"
       "    esac\n"
       "    compopt +o default 2>/dev/null\n"
       "    COMPREPLY=($(compgen -P \"$prefix\" -W \"$words\" -- \"$cur\"))\n"
       "    return 0\n"
       "  fi\n"
       "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W '" +
       offered.substr(1) +
       "' -- \"$cur\"))\n"
       "    # An option that goes on with its value after \"=\".\n"
       "    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
       "  fi\n"
       "  return 0\n"
       "}\n"
       "complete -o default -F _kelvrep kelvrep\n";
  return s;
}

std::string zsh_completion() {
  std::string s =
      "#compdef kelvrep\n"
      "# zsh completion for kelvrep: its long options, the words some of their\n"
      "# values are, and file names elsewhere. Made from kelvrep's table of\n"
      "# options when it is built.\n"
      "\n"
      "_arguments -S : \\\n";
  for (const LongOption& o : long_options()) {
    // For _arguments, "=" lets the value follow in the same word or the next, while "=-" takes it
    // only in the same word.
    const char* ends = o.value == OptionValue::none ? "" : o.value == OptionValue::required ? "=" : "=-";
    std::vector<std::string> names;
    for (const std::string& name : spellings(o)) names.push_back(name + ends);
    std::string spec = "[" + zsh_description(o.description) + "]";
    if (o.value != OptionValue::none) {
      // A double colon marks the value as optional. With name W and words "a b", a required
      // value's spec ends in ":W:(a b)".
      spec += o.value == OptionValue::optional ? "::" : ":";
      spec += std::string(o.value_name) + ":";
      spec += o.value_words.empty() ? std::string("_files") : "(" + std::string(o.value_words) + ")";
    }
    // More than one name: one line of the list, for each of them.
    if (names.size() == 1) {
      s += "  " + single_quoted(names.front() + spec) + " \\\n";
    } else {
      // The braces and comma stay outside the quotes so that zsh expands them: {'--a','--b'}'[d]'
      // becomes two specs, each with the description.
      for (std::string& name : names) name = single_quoted(name);
      s += "  {" + joined(names, ",") + "}" + single_quoted(spec) + " \\\n";
    }
  }
  // Every line before this one ends in a backslash, so this one, without it, has to come last to
  // end the command.
  s += "  '*:file:_files'\n";
  return s;
}

std::string fish_completion() {
  std::string s =
      "# fish completion for kelvrep: its long options, the words some of their\n"
      "# values are, and file names elsewhere. Made from kelvrep's table of\n"
      "# options when it is built.\n"
      "\n";
  for (const LongOption& o : long_options()) {
    // The line end is part of this string, so it must be the last thing added to each complete
    // command.
    const std::string description = " -d " + fish_quoted(o.description) + "\n";
    s += "complete -c kelvrep";
    for (const std::string& name : spellings(o)) s += " -l " + name.substr(2);
    if (o.value == OptionValue::required) {
      // -r -F requires a value and completes file names; -x requires one too but keeps file names
      // out.
      s += o.value_words.empty() ? " -r -F" : " -x -a " + fish_quoted(o.value_words);
    }
    s += description;
    if (o.value != OptionValue::optional || o.value_words.empty()) continue;
    // A value that may be left out comes only after "=": fish would take
    // the next word for it. The word being completed is the option and
    // its value.
    for (const std::string& name : spellings(o)) {
      std::vector<std::string> words;
      // fish replaces the whole word being completed, so each candidate repeats the option: words
      // "a b" for --x give "--x=a --x=b".
      for (const std::string_view w : words_of(o.value_words)) words.push_back(name + "=" + std::string(w));
      s += "complete -c kelvrep -f -n ";
      s += fish_quoted("string match -q -- \"" + name + "=*\" (commandline -ct)");
      s += " -a ";
      s += fish_quoted(joined(words, " "));
      s += description;
    }
  }
  return s;
}

}  // namespace kelvrep
