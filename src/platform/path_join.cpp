/*
 * Joins and splits paths by their text alone, without asking the file system.
 */
#include "platform/path_join.h"

namespace kelvrep {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // back() needs a non-empty string, so emptiness is tested first.
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += PATH_SEPARATOR;
  out += name;
  return out;
}

std::size_t last_name_at(std::string_view path) {
#ifdef _WIN32
  const std::size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) return path.size() >= 2 && path[1] == ':' ? 2 : 0;
#else
  const std::size_t sep = path.rfind('/');
  if (sep == std::string_view::npos) return 0;
#endif
  // For "a/" this is 2, the path's size: the last name is empty.
  return sep + 1;
}

}  // namespace kelvrep
