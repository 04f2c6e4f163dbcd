#pragma once

#include <string>

namespace kelvrep {

// What bash, zsh and fish complete on kelvrep's command line, each as the
// file that shell reads, made from the table of long options: the long
// options, the words a value may be where the table gives them, and file
// names for every other value and argument.
std::string bash_completion();
std::string zsh_completion();
std::string fish_completion();

}  // namespace kelvrep
