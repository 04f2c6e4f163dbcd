// libFuzzer target: any bytes, read as a --pairs file in two pieces where
// the first byte says, are a table that keeps the file's rules or one
// refusal of one line that names the line, the same as the file read whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmdline/arg_table.h"
#include "cmdline/pairs_file.h"

using namespace kelvrep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ignore_case = (data[0] & 1) != 0;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte says where, as a share of the file, so that a piece may
  // end past any line a pair can take.
  const std::size_t split = file.size() * (data[0] >> 1) / 127;
  PairsParser parser(ignore_case);
  const bool ok = parser.take(file.substr(0, split)) && parser.take(file.substr(split)) && parser.finish();
  const std::string& fault = parser.fault();
  if (ok != fault.empty()) abort();
  PairsParser whole(ignore_case);
  if (whole.take(file) && whole.finish() ? !ok : whole.fault() != fault) abort();
  if (!ok) {
    if (fault.rfind("pairs line ", 0) != 0 || fault.find_first_of("\n\r") != std::string::npos) abort();
    return 0;
  }
  if (parser.pairs().size() > MAX_PAIRS) abort();
  for (std::size_t i = 0; i < parser.pairs().size(); ++i) {
    const ReplacePair& p = parser.pairs()[i];
    if (p.find.empty() || p.find.size() > MAX_ARG_LENGTH || p.repl.size() > MAX_ARG_LENGTH) abort();
    for (std::size_t j = 0; j < i; ++j) {
      const std::string& other = parser.pairs()[j].find;
      if (ignore_case ? ascii_folded(other) == ascii_folded(p.find) : other == p.find) abort();
    }
  }
  return 0;
}
