#include "files/process_tree.h"

#include "files/process_files.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_search.h"

namespace kelvrep {

namespace {

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

int cannot_name_directory(RunState& state, int rc) {
  report_error(state.err, "Could not name the current directory", rc);
  return 1;
}

// Processes the subdirectory name of parent, the current directory, whose
// path and identity the caller already has; the empty name is parent itself.
int walk(RunState& state, std::string_view pattern, const std::string& name, const std::string& parent,
         const DirIdentity& parent_id) {
  std::string here = parent;
  DirIdentity here_id = parent_id;
  if (!name.empty()) {
    if (int rc = enter_subdirectory(name); rc != 0) {
      report_error(state.err, "Could not enter directory", join(parent, name), rc);
      return 1;
    }
    if (int rc = query_current_dir(here); rc != 0) return cannot_name_directory(state, rc);
    if (int rc = identify_current_dir(here_id); rc != 0) return cannot_name_directory(state, rc);
  }

  // The search is a snapshot: nothing of it stays open while the walk goes
  // deeper, so the depth costs no file descriptors.
  FileSearch dirs;
  int rc = dirs.first("*", MASK_DIRECTORIES);
  while (rc == SEARCH_OK) {
    const std::string& sub = dirs.name();
    if (sub.back() != '.') {
      if (int r = walk(state, pattern, sub, here, here_id); r != 0) return r;
    }
    rc = dirs.next();
  }
  if (rc != ERROR_NO_MORE_FILES) {
    report_error(state.err, "Could not search directory", here, rc);
    return rc;
  }

  if (!state.quiet_mode) std::fprintf(state.out, "In Directory: %s\n", here.c_str());
  const int result = process_files(state, pattern);
  if (result != 0) return result;
  if (name.empty()) return 0;  // never left
  if (int r = return_to_parent(parent_id, parent); r != 0) {
    report_error(state.err, "Could not return to directory", parent, r);
    return 1;
  }
  return 0;
}

}  // namespace

int process_tree(RunState& state, std::string_view pattern, const std::string& name) {
  std::string parent;
  DirIdentity parent_id;
  if (int rc = query_current_dir(parent); rc != 0) return cannot_name_directory(state, rc);
  if (int rc = identify_current_dir(parent_id); rc != 0) return cannot_name_directory(state, rc);
  return walk(state, pattern, name, parent, parent_id);
}

}  // namespace kelvrep
