#include "files/temp_file.h"

#include "files/path_names.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The next candidate beside the file whose pieces are where.
std::string next_candidate(const PathPieces& where, RunCounters& counters) {
  const PathPieces name = split_path(temp_name(process_id(), counters.temp_counter));
  counters.temp_counter = (counters.temp_counter + 1) % TEMP_NAMES;
  return make_path({where.drive, where.dir, name.name, name.ext});
}

}  // namespace

SysError create_temp_file(const std::string& for_file, RunCounters& counters, FileHandle& file, std::string& path) {
  const PathPieces where = split_path(for_file);
  SysError last;
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    std::string candidate = next_candidate(where, counters);
    FileHandle made;
    {
      // Made and named for the clean-up at once, so no interruption can
      // leave it behind.
      InterruptsHeld held;
      SysError err = create_exclusive(candidate, made);
      if (err.name_taken()) {
        last = err;
        continue;
      }
      if (err) return err;
      set_interrupt_cleanup(candidate);
    }
    // Locked, so that another run does not take it for one of the user's
    // files. One that opened it first, in the moment between, may keep it.
    if (SysError err = lock_file(made)) {
      InterruptsHeld held;
      (void)made.close();
      (void)delete_file(candidate);
      set_interrupt_cleanup("");
      if (!err.in_use()) return err;
      last = err;
      continue;
    }
    file = std::move(made);
    path = std::move(candidate);
    return {};
  }
  return last;
}

SysError name_temp_file(const FileHandle& file, const std::string& for_file, RunCounters& counters, std::string& path) {
  const PathPieces where = split_path(for_file);
  SysError last;
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    std::string candidate = next_candidate(where, counters);
    InterruptsHeld held;
    last = name_file(file, candidate);
    if (last.name_taken()) continue;
    if (last) return last;
    set_interrupt_cleanup(candidate);
    path = std::move(candidate);
    return {};
  }
  return last;
}

}  // namespace kelvrep
