#include "platform/path_join.h"

namespace kelvrep {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += PATH_SEPARATOR;
  out += name;
  return out;
}

}  // namespace kelvrep
