// libFuzzer target: any argument vector (the data split at NUL bytes) goes
// through the command-line reader without fault, every refusal says why in
// one line, and what it decodes obeys the literal rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/arg_table.h"
#include "cmdline/hex_literal.h"

using namespace kelvrep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"kelvrep"};
  std::string cur;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const int argc = static_cast<int>(argv.size());

  const auto one_line = [](const std::string& fault) {
    return !fault.empty() && fault.find_first_of("\n\r") == std::string::npos;
  };
  CommandLine cl;
  const int parsed = parse_args(cl, argc, argv.data());
  if (parsed < 0) {
    if (!one_line(cl.fault)) abort();
    return 0;
  }
  // The first "--" after the program's name takes no entry, nor does a
  // long option before it, nor the next argument where that is the value a
  // long option needs.
  bool dashes = false;
  int entries = argc;
  for (int i = 1; i < argc; ++i) {
    const std::string& a = args[static_cast<std::size_t>(i)];
    if (!dashes && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      --entries;
      const std::size_t eq = a.find('=');
      const std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? eq : eq - 2);
      const std::vector<const LongOption*> meant = long_options_meant(name);
      if (eq == std::string::npos && meant.size() == 1 && meant[0]->value == OptionValue::required && i + 1 < argc) {
        --entries;
        ++i;
      }
      continue;
    }
    if (!dashes && a == "--") {
      dashes = true;
      --entries;
    }
  }
  if (parsed != entries) abort();
  const Roles roles = assign_roles(cl, parsed);
  if (roles == Roles::usage_error && !one_line(cl.fault)) abort();
  if (roles != Roles::ok) return 0;
  const bool no_spec = cl.pipe_mode || !cl.files0_from.empty();
  // With --pairs the strings come from its file: the table has none, and
  // standard input is read for one thing only.
  if (!cl.pairs_from.empty()) {
    if (cl.find_index != 0 || cl.repl_index != 0 || cl.swap || cl.styles) abort();
    if (no_spec ? cl.spec_index != -1 : (cl.spec_index <= 0 || cl.spec_index >= parsed)) abort();
    if (cl.pairs_from == "-" && (cl.pipe_mode || cl.files0_from == "-")) abort();
    return 0;
  }
  if (cl.swap && cl.styles) abort();
  if (cl.styles && cl.ignore_case) abort();
  if (cl.find_index <= 0 || cl.repl_index <= cl.find_index || cl.repl_index >= parsed) abort();
  if (no_spec ? cl.spec_index != -1 : (cl.spec_index <= 0 || cl.spec_index >= cl.find_index)) abort();
  if (cl.null && !cl.list) abort();
  if (cl.keep_case && !cl.ignore_case) abort();
  for (int index : {cl.find_index, cl.repl_index}) {
    const std::string before = cl.arg_table[static_cast<std::size_t>(index)].text;
    const int rc = decode_hex_arg(cl, index);
    const std::string& after = cl.arg_table[static_cast<std::size_t>(index)].text;
    const bool literal = before.size() >= 2 && (before[0] == 'x' || before[0] == 'X') && before[1] == '\'';
    if (rc != 0 && rc != 1) abort();
    if (rc == 1 && (!literal || !one_line(cl.fault))) abort();
    if (rc == 0 && !literal && after != before) abort();
    if (rc == 0 && literal && after.size() > (before.size() - 2) / 2) abort();
    if (cl.arg_table[static_cast<std::size_t>(index)].text.size() != after.size()) abort();
  }
  return 0;
}
