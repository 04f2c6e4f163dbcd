/*
 * Splits and joins paths as text alone, asking nothing of the file system; directory_names cuts
 * off the last name through last_name_at before it walks the rest.
 */
#include "platform/path_join.h"

namespace kelvrep {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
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
  return sep + 1;
}

std::vector<std::string_view> directory_names(std::string_view path) {
  std::string_view dirs = path.substr(0, last_name_at(path));
#ifdef _WIN32
  // Otherwise "C:a\b" would give "C:a" as a directory's name.
  if (dirs.size() >= 2 && dirs[1] == ':') dirs.remove_prefix(2);
  constexpr std::string_view separators = "/\\";
#else
  constexpr std::string_view separators = "/";
#endif
  // The views point into path's own characters, which must outlive them.
  std::vector<std::string_view> names;
  while (!dirs.empty()) {
    const std::size_t sep = dirs.find_first_of(separators);
    const std::string_view name = dirs.substr(0, sep);
    if (!name.empty() && name != "." && name != "..") names.push_back(name);
    // npos + 1 wraps to 0, so going on would remove nothing and loop forever.
    if (sep == std::string_view::npos) break;
    dirs.remove_prefix(sep + 1);
  }
  return names;
}

}  // namespace kelvrep
