#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelvrep {

constexpr int max_args = 7;
constexpr std::string_view option_letters = "pqs?";
// Arguments must fit a 1024-byte work buffer with their terminating zero.
constexpr std::size_t MAX_ARG_LENGTH = 1023;

// One argument: an option (kind is its letter) or a positional (kind ' ').
// text holds a positional's bytes; len is meaningful for the search and
// replacement entries only, whose text may hold zero bytes once decoded.
struct arg_entry {
  char kind = ' ';
  std::string text;
  std::size_t len = 0;
};

// The command line and the settings the role pass derives from it.
struct CommandLine {
  std::array<arg_entry, max_args> arg_table;
  bool pipe_mode = false;
  bool quiet_mode = false;
  bool recurse_mode = false;
  // Indices into arg_table; 0 means not given, spec_index -1 means pipe
  // mode has no file specification.
  int spec_index = 0;
  int find_index = 0;
  int repl_index = 0;
};

// parse_args results besides argc.
constexpr int PARSE_TOO_MANY = -1;
constexpr int PARSE_TOO_LONG = -2;
constexpr int PARSE_BAD_OPTION = -3;

// Fills arg_table from argv. Every argument after the first "--" is a
// positional, whatever it looks like; the "--" itself takes no entry.
// Returns the number of entries filled (argc, or one less with "--"), or
// one of the negative codes.
int parse_args(CommandLine& cl, int argc, const char* const* argv);

enum class Roles {
  ok,
  usage_error,  // usage text, exit status 1
  usage_help,   // -?: usage text, exit status 0
};

// Sets the mode flags and the three positional slots from the first count
// entries of the parsed table.
Roles assign_roles(CommandLine& cl, int count);

}  // namespace kelvrep
