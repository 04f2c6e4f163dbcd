/*
 * Turns a path in Windows form into an absolute one by text alone, without asking the file system.
 * A prefixed name is first cut back to its ordinary form, then a base is chosen by how the name
 * begins, and the components of base and remainder go through one list that resolves the dots. The
 * root's length, measured the same way throughout, decides which part of the text dots cannot
 * remove. The prefix for the file system is put on separately, to a path already made full.
 */
#include "platform/drive_paths.h"

#include <vector>

namespace kelvrep {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "\\?\C:\x" and "\\?\UNC\srv\x" back to "C:\x" and "\\srv\x".
std::string plain_form(std::string_view p) {
  if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == '?' || p[2] == '.') && is_sep(p[3])) {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && is_sep(rest[3])) {
      return "\\\\" + std::string(rest.substr(4));
    }
    return std::string(rest);
  }
  return std::string(p);
}

// The end of the server and share names of "\\server\share\...".
std::size_t share_end(std::string_view p) {
  // For "\\srv\share\x" the server ends at 5, its separator is stepped over, and the share ends at
  // 11; root_length then counts the separator too and gives 12.
  std::size_t i = 2;
  for (int part = 0; part < 2; ++part) {
    while (i < p.size() && !is_sep(p[i])) ++i;
    if (part == 0 && i < p.size()) ++i;
  }
  return i;
}

}  // namespace

std::size_t root_length(std::string_view full) {
  // "C:x" has no separator after the colon, so it gets 0 here and full_path treats it as relative
  // to that drive's directory.
  if (has_drive(full) && full.size() >= 3 && is_sep(full[2])) return 3;
  if (full.size() >= 2 && is_sep(full[0]) && is_sep(full[1])) {
    const std::size_t end = share_end(full);
    return end < full.size() ? end + 1 : end;
  }
  return 0;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one case a form of path
std::string full_path(std::string_view cwd, std::string_view given, const DriveDirectory& drive_dir) {
  // Left in place, the prefix of "\\?\C:\x" would be taken for a server and share.
  const std::string name = plain_form(given);
  std::string base;  // a full path the rest of name is relative to
  std::string_view rest = name;
  if (root_length(name) != 0) {
    base = name.substr(0, root_length(name));
    rest = std::string_view(name).substr(base.size());
  } else if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) {
    base = name + "\\";  // a share's bare root
    rest = {};
  } else if (has_drive(name)) {
    const char drive = upper(name[0]);
    if (!cwd.empty() && upper(cwd[0]) == drive && cwd.size() > 1 && cwd[1] == ':') {
      base = cwd;
    } else {
      base = drive_dir ? drive_dir(drive) : std::string(1, drive) + ":\\";
      // An answer without a root falls back to the drive's root.
      if (root_length(base) == 0) base = std::string(1, drive) + ":\\";
    }
    rest = std::string_view(name).substr(2);
  } else if (!name.empty() && is_sep(name[0])) {
    base = cwd.substr(0, root_length(cwd));
    rest = std::string_view(name).substr(1);
  } else {
    base = cwd;
  }
  for (char& c : base) {
    if (c == '/') c = '\\';
  }
  if (has_drive(base)) base[0] = upper(base[0]);
  const std::size_t root = root_length(base);
  // These views point into base and name, so neither may change until out is built.
  std::vector<std::string_view> parts;
  const auto add_parts = [&parts](std::string_view s) {
    while (!s.empty()) {
      std::size_t i = 0;
      while (i < s.size() && !is_sep(s[i])) ++i;
      const std::string_view part = s.substr(0, i);
      s.remove_prefix(i < s.size() ? i + 1 : i);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // With the list empty, ".." is dropped: "..\..\x" against "C:\a" gives "C:\x".
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  };
  const std::string root_text = base.substr(0, root);
  add_parts(std::string_view(base).substr(root));
  add_parts(rest);
  std::string out = root_text;
  // A share given bare, "\\srv\share", gains its closing separator here.
  if (!out.empty() && !is_sep(out.back())) out += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string extended_path(std::string_view full) {
  if (full.size() >= 2 && is_sep(full[0]) && is_sep(full[1])) return "\\\\?\\UNC\\" + std::string(full.substr(2));
  return "\\\\?\\" + std::string(full);
}

}  // namespace kelvrep
