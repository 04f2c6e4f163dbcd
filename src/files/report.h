#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "files/shown_name.h"

namespace kelvrep {

// Where the report of a run goes: progress lines to out (none when quiet),
// messages to err, and whether either reaches a terminal, where names are
// shown escaped.
struct Report {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool quiet = false;
  bool out_terminal = false;
  bool err_terminal = false;

  std::string out_name(std::string_view name) const { return shown_name(name, out_terminal); }
  std::string err_name(std::string_view name) const { return shown_name(name, err_terminal); }
};

}  // namespace kelvrep
