#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvrep {

// The separator of the paths this system gives and takes.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// dir and name joined by one separator: "/a" and "b" give "/a/b", "/" and
// "b" give "/b", "a/" and "b" give "a/b"; an empty dir gives name alone.
// A dir that ends with '\' is taken as ending with a separator too.
std::string join_path(std::string_view dir, std::string_view name);

// Where the last name of path begins, after its directory part: after the
// last '/' (on Windows '\' too, or a drive's colon), else 0.
std::size_t last_name_at(std::string_view path);

// The names of the directories path goes through to its last name, in
// order: "a/./b//c" gives "a" and "b". "." and ".." are steps, not names;
// a root and a drive are none.
std::vector<std::string_view> directory_names(std::string_view path);

}  // namespace kelvrep
