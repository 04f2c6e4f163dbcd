#include "cmdline/arg_table.h"

#include <cstring>

namespace kelvrep {

namespace {

// '-' always starts an option. '/' does only in a two-character argument
// such as /q: here '/' also starts every absolute path, and '/home/x/*.c'
// must stay a file specification.
bool is_option(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && (arg[1] == '\0' || arg[2] == '\0');
}

}  // namespace

int parse_args(CommandLine& cl, int argc, const char* const* argv) {
  cl.arg_table.fill(arg_entry{});
  if (argc <= 0) return 0;
  // The first "--" ends the options and takes no place of its own.
  int end_of_options = 0;
  for (int i = 1; i < argc && end_of_options == 0; ++i) {
    if (std::strcmp(argv[i], "--") == 0) end_of_options = i;
  }
  const int count = end_of_options != 0 ? argc - 1 : argc;
  if (count > max_args) return PARSE_TOO_MANY;
  std::size_t slot = 0;
  for (int i = 0; i < argc; ++i) {
    if (i == end_of_options && i != 0) continue;
    const char* arg = argv[i];
    // The program's own name may be as long as the file system allows.
    if (i > 0 && std::strlen(arg) > MAX_ARG_LENGTH) return PARSE_TOO_LONG;
    arg_entry& e = cl.arg_table[slot++];
    const bool may_be_option = i > 0 && (end_of_options == 0 || i < end_of_options);
    if (may_be_option && is_option(arg)) {
      // Only the second character counts: -quiet is -q, -qs is -q alone.
      // A lone '-' gives kind 0, which the role pass refuses.
      e.kind = arg[1];
      if (e.kind != '\0' && option_letters.find(e.kind) == std::string_view::npos) {
        return PARSE_BAD_OPTION;
      }
    } else {
      e.kind = ' ';
      e.text = arg;
    }
  }
  return count;
}

Roles assign_roles(CommandLine& cl, int count) {
  for (int j = 1; j < count; ++j) {
    switch (cl.arg_table[static_cast<std::size_t>(j)].kind) {
      case ' ':
        if (cl.spec_index == 0) {
          cl.spec_index = j;
        } else if (cl.find_index == 0) {
          cl.find_index = j;
        } else if (cl.repl_index == 0) {
          cl.repl_index = j;
        } else {
          return Roles::usage_error;
        }
        break;
      case '?': return Roles::usage_help;
      case 'p':
        cl.pipe_mode = true;
        cl.quiet_mode = true;
        cl.spec_index = -1;
        break;
      case 'q': cl.quiet_mode = true; break;
      case 's': cl.recurse_mode = true; break;
      default: return Roles::usage_error;
    }
  }
  return cl.repl_index == 0 ? Roles::usage_error : Roles::ok;
}

}  // namespace kelvrep
