// A tool of the build, not a part of kelvrep: writes the shell completions
// that the option table makes into a directory, as each shell names them:
// kelvrep (bash), _kelvrep (zsh) and kelvrep.fish.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdline/completions.h"

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_completions: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int saved = errno;
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "make_completions: cannot write %s: %s\n", path.c_str(),
                 std::strerror(written ? errno : saved));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_completions DIRECTORY\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const bool made = write_text(dir + "/kelvrep", kelvrep::bash_completion()) &&
                    write_text(dir + "/_kelvrep", kelvrep::zsh_completion()) &&
                    write_text(dir + "/kelvrep.fish", kelvrep::fish_completion());
  return made ? 0 : 1;
}
