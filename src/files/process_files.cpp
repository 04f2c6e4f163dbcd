#include "files/process_files.h"

#include <string>
#include <sys/stat.h>

#include "engine/process_stream.h"
#include "files/temp_file.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"

namespace kelvrep {

namespace {

// The temporary file of one input, made when the pass meets the first
// occurrence: until then the new content is the old one, so a file without
// an occurrence is only ever read.
class TempOutput : public DeferredOutput {
 public:
  TempOutput(const std::string& name, int in_fd, RunState& state) : name_(name), in_fd_(in_fd), state_(state) {}

  int open(std::uint64_t same, OutStream& out) override {
    if (create_temp_file(name_, state_, fd_, path_) != 0) {
      std::fprintf(state_.err, "Could not create new file %s!\n", name_.c_str());
      return 1;
    }
    bool read_side = false;
    if (int rc = copy_prefix(in_fd_, fd_.get(), same, read_side); rc != 0) {
      report_error(state_.err, read_side ? "Error reading input file" : "Error writing output file", rc);
      return rc;
    }
    out.set_fd(fd_.get());
    return 0;
  }

  bool created() const { return !path_.empty(); }
  UniqueFd& fd() { return fd_; }
  const std::string& path() const { return path_; }

 private:
  const std::string& name_;
  int in_fd_;
  RunState& state_;
  UniqueFd fd_;
  std::string path_;
};

// The temporary file goes; if even that fails, say where it is.
void discard_temp(RunState& state, const std::string& temp_path) {
  if (int rc = delete_file(temp_path); rc != 0) {
    report_error(state.err, "Could not delete temporary file", temp_path, rc);
  }
}

int process_one(RunState& state, const std::string& name) {
  UniqueFd in_fd;
  struct stat st;
  if (open_input(name, in_fd, st) != 0) {
    std::fprintf(state.err, "Could not open %s!\n", name.c_str());
    return 1;
  }
  if (!state.quiet_mode) std::fprintf(state.out, "Processing: %s\n", name.c_str());

  TempOutput temp(name, in_fd.get(), state);
  InStream in(in_fd.get());
  in.advise_sequential();
  OutStream out;
  int err = process_stream(in, out, state, &temp);
  in_fd.close();
  if (!temp.created()) {
    // Nothing was written, so there is nothing to undo.
    if (err == 0) ++state.files_processed;
    return err;
  }
  if (err == 0) {
    // The new file must not widen or narrow who may read or run it.
    if (int rc = copy_permissions(temp.fd().get(), st); rc != 0) {
      report_error(state.err, "Could not give the new file the permissions of", name, rc);
      err = 1;
    }
  }
  if (int rc = temp.fd().close(); rc != 0 && err == 0) {
    report_error(state.err, "Error writing output file", rc);
    err = 1;
  }
  if (err != 0) {
    discard_temp(state, temp.path());
    return err;
  }

  ++state.files_processed;
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (is_read_only(name, st)) {
    discard_temp(state, temp.path());
    std::fprintf(state.err, "Could not delete original %s!\n", name.c_str());
    return 1;
  }
  if (rename_file(temp.path(), name) != 0) {
    std::fprintf(state.err, "\nERROR! COULD NOT RENAME %s to %s!!!\n", temp.path().c_str(), name.c_str());
    std::fprintf(state.err, "ERROR! YOU MUST RENAME THIS FILE MANUALLY!!!!\n\n");
    return 1;
  }
  return 0;
}

}  // namespace

int process_files(RunState& state, std::string_view pattern) {
  FileSearch search;
  int rc = search.first(pattern, MASK_FILES);
  while (rc == SEARCH_OK) {
    if (int err = process_one(state, search.name()); err != 0) return err;
    rc = search.next();
  }
  if (rc == ERROR_NO_MORE_FILES) return 0;
  std::string here;
  if (query_current_dir(here) != 0) here.assign(1, '.');
  report_error(state.err, "Could not search directory", here, rc);
  return rc;
}

}  // namespace kelvrep
