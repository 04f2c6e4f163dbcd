/*
 * Lists a directory through the Win32 find calls and keeps the names that pass wildcard patterns,
 * compared without regard to case. Each search is first turned into a record of folded patterns
 * that points at its FileSearch's own list. One pass over the directory then offers every entry to
 * one or two such records, so two searches can share a single listing. The step and the error go
 * back to the FileSearch objects. Sorting is a separate step, on a finished list.
 */
#include "platform/file_search.h"

#include <algorithm>

#include "platform/path_join.h"
#include "platform/wildcard.h"
#include "platform/win32/layer.h"
#include "platform/wtf8.h"

namespace kelvrep {

namespace {

// Names compared as the file system compares them: in one case.
std::u16string folded(std::wstring_view s) {
  std::wstring up(s);
  if (!up.empty()) {
    // The invariant locale gives the same folding whatever the user's language settings. An empty
    // string is kept away because the call fails on a length of 0. If the call fails on other
    // text, the name stays in its own case.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, s.data(), static_cast<int>(s.size()), up.data(),
                                static_cast<int>(up.size()), nullptr, nullptr, 0);
    if (n > 0) up.resize(static_cast<std::size_t>(n));
  }
  return std::u16string(up.begin(), up.end());
}

// As on every system of this family, a pattern that ends in ".*" also
// matches the names without an extension: "*.*" matches every name.
bool matches(const std::u16string& pattern, const std::u16string& name) {
  if (match_wildcard(pattern, name)) return true;
  // "READ*.*" against "README": the name has no dot, so the pattern is cut to "READ*" and matches.
  // A name with a dot is decided by the full pattern above. Both arguments must already be folded.
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, u".*") == 0 &&
         name.find(u'.') == std::u16string::npos &&
         match_wildcard(std::u16string_view(pattern).substr(0, pattern.size() - 2), name);
}

// One of these bits is enough to skip an entry; symbolic links and junctions carry the reparse
// bit.
constexpr DWORD NEVER_LISTED = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

namespace {

// What one search keeps of a listing.
struct Kept {
  std::u16string pattern;  // folded, as are the rules
  std::vector<std::u16string> also;
  std::vector<std::u16string> never;
  bool dirs;  // directories, "." and ".." too; else plain files
  // Borrowed from the FileSearch, which must outlive the listing.
  PackedNames* names;

  // Whether the search takes the name folded, by its pattern and its rules.
  bool takes(const std::u16string& fold) const {
    const auto matched = [&](const std::u16string& p) { return matches(p, fold); };
    // A never rule wins over both others. With pattern "*.TXT", also "*.LOG" and never "A*",
    // "B.LOG" is taken and "A.TXT" is not.
    if (!matched(pattern) && std::none_of(also.begin(), also.end(), matched)) return false;
    return std::none_of(never.begin(), never.end(), matched);
  }
};

std::vector<std::u16string> all_folded(std::span<const std::string> patterns) {
  std::vector<std::u16string> fold;
  fold.reserve(patterns.size());
  for (const std::string& p : patterns) fold.push_back(folded(win32::widen(p)));
  return fold;
}

Kept kept(std::string_view pattern, Wanted wanted, const NameRules& rules, PackedNames& names) {
  return {.pattern = folded(win32::widen(pattern)),
          .also = all_folded(rules.also),
          .never = all_folded(rules.never),
          .dirs = wanted == Wanted::directories,
          .names = &names};
}

// Lists dir_path for each of searches; on failure, none keeps a name.
SearchStep list_dir(const char* dir_path, Kept* searches, std::size_t count, SysError& error) {
  error = {};
  for (std::size_t w = 0; w < count; ++w) searches[w].names->clear();
  // Asks for everything and filters here: searches with different patterns share the pass, and the
  // system's own matching would also accept 8.3 short names.
  const std::wstring spec = win32::system_name(join_path(win32::full_name(dir_path), "*"));
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(spec.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty root has not even "." and "..".
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return SearchStep::no_more_files;
    error = win32::last_error();
    return SearchStep::failed;
  }
  do {
    // A view into data, which the next FindNextFileW overwrites; what is kept has to be a
    // converted copy.
    const std::wstring_view name = data.cFileName;
    const bool dot_entry = name == L"." || name == L"..";
    const DWORD attrs = data.dwFileAttributes;
    const bool is_dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::u16string fold = folded(name);
    for (std::size_t w = 0; w < count; ++w) {
      if (dot_entry) {
        // Only the pattern judges "." and "..": neither the rules nor the attributes apply, so a
        // hidden directory still lists them.
        if (searches[w].dirs && matches(searches[w].pattern, fold)) searches[w].names->push_back(win32::narrow(name));
        continue;
      }
      if ((attrs & NEVER_LISTED) != 0 || is_dir != searches[w].dirs) continue;
      if (searches[w].takes(fold)) searches[w].names->push_back(win32::narrow(name));
    }
  } while (FindNextFileW(find, &data));
  // Read before FindClose, which may change the last error.
  const DWORD e = GetLastError();
  FindClose(find);
  if (e != ERROR_NO_MORE_FILES) {
    error = SysError(static_cast<int>(e));
    return SearchStep::failed;
  }
  return SearchStep::entry;
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
  return matches(folded(win32::widen(pattern)), folded(win32::widen(name)));
}

SearchStep FileSearch::first(std::string_view pattern, Wanted wanted, const char* dir_path, const NameRules& rules) {
  Kept one = kept(pattern, wanted, rules, names_);
  return started(list_dir(dir_path, &one, 1, error_));
}

// Both searches get the same step and error from the one listing. other must be a different
// object, or the two results would mix in one list.
SearchStep FileSearch::first_both(const FileHandle& dir, std::string_view pattern, Wanted wanted, FileSearch& other,
                                  std::string_view other_pattern, Wanted other_wanted, SearchStep& other_step,
                                  const NameRules& rules, const NameRules& other_rules) {
  std::string full;
  if (!win32::directory_name(dir.get(), full)) {
    error_ = SysError(ERROR_INVALID_HANDLE);
    other.error_ = error_;
    other_step = other.started(SearchStep::failed);
    return started(SearchStep::failed);
  }
  Kept both[] = {kept(pattern, wanted, rules, names_), kept(other_pattern, other_wanted, other_rules, other.names_)};
  const SearchStep listed = list_dir(full.c_str(), both, 2, error_);
  other.error_ = error_;
  other_step = other.started(listed);
  return started(listed);
}

SearchStep FileSearch::first_in(const FileHandle& dir, std::string_view pattern, Wanted wanted,
                                const NameRules& rules) {
  std::string full;
  if (!win32::directory_name(dir.get(), full)) {
    error_ = SysError(ERROR_INVALID_HANDLE);
    return started(SearchStep::failed);
  }
  return first(pattern, wanted, full.c_str(), rules);
}

void sort_names(PackedNames& names) {
  struct Keyed {
    std::u16string folded;
    std::u16string exact;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (std::string_view name : names) {
    const std::wstring w = win32::widen(name);
    keyed.push_back({folded(w), std::u16string(w.begin(), w.end())});
  }
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Names equal but for case fall back to their exact units, so "A.TXT" sorts before "a.txt"
  // whatever order the listing gave.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keyed[a].folded != keyed[b].folded ? keyed[a].folded < keyed[b].folded : keyed[a].exact < keyed[b].exact;
  });
  names.reorder(order);
}

}  // namespace kelvrep
