#include "files/temp_file.h"

#include <cerrno>
#include <unistd.h>

#include "files/path_names.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

int create_temp_file(const std::string& for_file, RunState& state, UniqueFd& fd, std::string& path) {
  const PathPieces where = split_path(for_file);
  const unsigned pid = static_cast<unsigned>(getpid());
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    const PathPieces name = split_path(temp_name(pid, state.temp_counter));
    state.temp_counter = (state.temp_counter + 1) % TEMP_NAMES;
    std::string candidate = make_path({where.drive, where.dir, name.name, name.ext});
    UniqueFd made;
    {
      // Made and named for the clean-up at once, so no interruption can
      // leave it behind.
      InterruptsHeld held;
      int rc = create_exclusive(candidate, made);
      if (rc == EEXIST) continue;
      if (rc != 0) return rc;
      set_interrupt_cleanup(candidate);
    }
    // Locked, so that another run does not take it for one of the user's
    // files. One that opened it first, in the moment between, may keep it.
    const int locked = lock_file(made.get());
    if (locked != 0) {
      InterruptsHeld held;
      made.close();
      (void)delete_file(candidate);
      set_interrupt_cleanup("");
      if (locked == FILE_IN_USE) continue;
      return locked;
    }
    fd = std::move(made);
    path = std::move(candidate);
    return 0;
  }
  return EEXIST;
}

}  // namespace kelvrep
