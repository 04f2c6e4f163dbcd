/*
 * Cuts a path into pieces by scanning back from its end, joins such pieces again, and formats
 * candidate names for temporary files.
 */
#include "files/path_names.h"

#include <cstdio>

#include "platform/path_join.h"

namespace kelvrep {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

PathPieces split_path(std::string_view path) {
  PathPieces p;
  if (path.size() >= 2 && path[1] == ':') {
    p.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t base = 0;
  // i is one past the character tested, so the separator stays in dir: "a/b.c" gives base 2.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) {
      base = i;
      break;
    }
  }
  p.dir = path.substr(0, base);
  std::string_view rest = path.substr(base);
  // Only the last dot counts: "a.tar.gz" gives ".gz", and ".profile" an empty name.
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) {
    p.name = rest;
  } else {
    p.name = rest.substr(0, dot);
    p.ext = rest.substr(dot);
  }
  return p;
}

std::string make_path(const PathPieces& p) {
  std::string out;
  if (!p.drive.empty()) {
    out += p.drive[0];
    out += ':';
  }
  std::string file = p.name;
  if (!p.ext.empty()) {
    if (p.ext.front() != '.') file += '.';
    file += p.ext;
  }
  out += join_path(p.dir, file);
  return out;
}

std::string temp_name(unsigned pid, std::uint32_t counter) {
  char buf[16];
  // Mask and remainder keep the name at 12 characters, within buf; counters 100000 apart give the
  // same name.
  std::snprintf(buf, sizeof buf, "%03x%05u.CTN", pid & 0xFFFu, static_cast<unsigned>(counter % 100000u));
  return buf;
}

}  // namespace kelvrep
