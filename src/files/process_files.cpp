#include "files/process_files.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engine/process_stream.h"
#include "files/shown_name.h"
#include "files/temp_file.h"
#include "platform/current_dir.h"
#include "platform/error_report.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// A name as it may be shown in a message, on standard error.
std::string err_name(const RunState& state, const std::string& name) {
  return shown_name(name, state.err_terminal);
}

// The temporary file of one input, made when the pass meets the first
// occurrence: until then the new content is the old one, so a file without
// an occurrence is only ever read.
class TempOutput : public DeferredOutput {
 public:
  TempOutput(const std::string& name, int in_fd, bool holes, RunState& state)
      : name_(name), in_fd_(in_fd), holes_(holes), state_(state) {}

  int open(std::uint64_t same, OutStream& out) override {
    if (int rc = create_temp_file(name_, state_, fd_, path_); rc != 0) {
      std::fprintf(state_.err, "Could not create new file %s! (%s)\n", err_name(state_, name_).c_str(),
                   std::strerror(rc));
      return 1;
    }
    out.set_fd(fd_.get());
    // A file with holes keeps them: blocks of zeros are not written.
    if (holes_) out.keep_holes(HOLE_BLOCK);
    bool read_side = false;
    const int rc = holes_ ? copy_prefix(in_fd_, out, same, read_side)
                          : copy_prefix(in_fd_, fd_.get(), same, read_side);
    if (rc != 0) {
      report_error(state_.err, read_side ? "Error reading input file" : "Error writing output file", rc);
      return rc;
    }
    return 0;
  }

  bool created() const { return !path_.empty(); }
  UniqueFd& fd() { return fd_; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::size_t HOLE_BLOCK = 4096;

  const std::string& name_;
  int in_fd_;
  bool holes_;
  RunState& state_;
  UniqueFd fd_;
  std::string path_;
};

// The temporary file goes; if even that fails, say where it is.
void discard_temp(RunState& state, const std::string& temp_path) {
  InterruptsHeld held;
  if (int rc = delete_file(temp_path); rc != 0) {
    report_error(state.err, "Could not delete temporary file", err_name(state, temp_path), rc);
  }
  set_interrupt_cleanup("");
}

// Gives the finished temporary file what the original lets whom do and
// closes it; its lock stays with lock. 0 or 1 after a message.
int finish_temp(RunState& state, const std::string& name, int in_fd, const struct stat& st, TempOutput& temp,
                UniqueFd& lock) {
  std::string attr;
  if (int rc = copy_access(in_fd, temp.fd().get(), st, attr); rc != 0) {
    // The new file must not widen or narrow who may read or run it.
    if (attr.empty()) {
      report_error(state.err, "Could not give the new file the permissions of", err_name(state, name), rc);
    } else {
      report_error(state.err, ("Could not give the new file the extended attribute " + attr + " of").c_str(),
                   err_name(state, name), rc);
    }
    return 1;
  }
  if (int rc = duplicate(temp.fd().get(), lock); rc != 0) {
    report_error(state.err, "Error writing output file", rc);
    return 1;
  }
  if (int rc = temp.fd().close(); rc != 0) {
    report_error(state.err, "Error writing output file", rc);
    return 1;
  }
  return 0;
}

// Puts the temporary file in the original's place, if both names still are
// the files this run wrote and read and the original may be replaced. 0 or
// 1 after a message.
int commit(RunState& state, const std::string& name, const struct stat& st, const std::string& temp_path,
           const struct stat& temp_st) {
  const std::string shown = err_name(state, name);
  if (!still_the_file(temp_path, temp_st, false)) {
    // What is there now is somebody else's: it stays, and so does the original.
    std::fprintf(state.err, "Did not replace %s: its temporary file %s was replaced by another program; %s is unchanged\n",
                 shown.c_str(), err_name(state, temp_path).c_str(), shown.c_str());
    set_interrupt_cleanup("");
    return 1;
  }
  if (!still_the_file(name, st, true)) {
    discard_temp(state, temp_path);
    std::fprintf(state.err,
                 "Did not replace %s: another program changed it while it was being rewritten; it is left as that "
                 "program made it\n",
                 shown.c_str());
    return 1;
  }
  // rename() replaces the original in one step, so the name never goes
  // missing; what stays from deleting it first is the read-only refusal.
  if (int reason; is_read_only(name, st, reason)) {
    discard_temp(state, temp_path);
    if (reason != 0) {
      std::fprintf(state.err, "Could not delete original %s! (%s)\n", shown.c_str(), std::strerror(reason));
    } else {
      std::fprintf(state.err, "Could not delete original %s!\n", shown.c_str());
    }
    return 1;
  }
  int rc;
  {
    // Renamed and forgotten by the clean-up as one step: after the rename
    // the temporary name is the user's file.
    InterruptsHeld held;
    rc = rename_file(temp_path, name);
    if (rc == 0) set_interrupt_cleanup("");
  }
  if (rc != 0) {
    // The rename is one step: when it fails the original is still whole.
    discard_temp(state, temp_path);
    std::fprintf(state.err, "\nERROR! COULD NOT RENAME %s to %s!!! (%s)\n%s is unchanged; the new content is discarded.\n\n",
                 err_name(state, temp_path).c_str(), shown.c_str(), std::strerror(rc), shown.c_str());
    return 1;
  }
  return 0;
}

int process_one(RunState& state, const std::string& name) {
  UniqueFd in_fd;
  struct stat st;
  if (int rc = open_input(name, in_fd, st); rc != 0) {
    std::fprintf(state.err, "Could not open %s! (%s)\n", err_name(state, name).c_str(), std::strerror(rc));
    return 1;
  }
  // Held until the new content has the name, so that two runs over the
  // same files take turns instead of losing each other's changes.
  if (int rc = lock_file(in_fd.get()); rc != 0) {
    std::fprintf(state.err, "Could not open %s! (%s)\n", err_name(state, name).c_str(),
                 rc == FILE_IN_USE ? "locked by another run of kelvrep or another program" : std::strerror(rc));
    return 1;
  }
  if (!state.quiet_mode) std::fprintf(state.out, "Processing: %s\n", shown_name(name, state.out_terminal).c_str());

  TempOutput temp(name, in_fd.get(), has_holes(st), state);
  InStream in(in_fd.get());
  in.advise_sequential();
  OutStream out;
  int err = process_stream(in, out, state, &temp);
  if (!temp.created()) {
    // Nothing was written, so there is nothing to undo.
    if (err == 0) ++state.files_processed;
    return err;
  }
  if (err == 0) {
    out.finish();
    if (out.error()) {
      report_error(state.err, "Error writing output file", out.error_number());
      err = 1;
    }
  }
  struct stat temp_st;
  if (err == 0 && stat_open_file(temp.fd().get(), temp_st) != 0) {
    report_error(state.err, "Error writing output file", errno);
    err = 1;
  }
  UniqueFd temp_lock;
  if (err == 0) err = finish_temp(state, name, in_fd.get(), st, temp, temp_lock);
  if (err != 0) {
    temp.fd().close();
    discard_temp(state, temp.path());
    return err;
  }

  ++state.files_processed;
  return commit(state, name, st, temp.path(), temp_st);
}

}  // namespace

int process_files(RunState& state, std::string_view pattern, const std::string& here) {
  FileSearch search;
  int rc = search.first(pattern, MASK_FILES);
  while (rc == SEARCH_OK) {
    if (int err = process_one(state, search.name()); err != 0) return err;
    rc = search.next();
  }
  if (rc == ERROR_NO_MORE_FILES) return 0;
  std::string shown = here;
  if (shown.empty() && query_current_dir(shown) != 0) shown.assign(1, '.');
  report_error(state.err, "Could not search directory", err_name(state, shown), rc);
  return rc;
}

}  // namespace kelvrep
