#include "files/temp_file.h"

#include <cerrno>
#include <unistd.h>

#include "files/path_names.h"
#include "platform/file_ops.h"

namespace kelvrep {

int create_temp_file(const std::string& for_file, RunState& state, UniqueFd& fd, std::string& path) {
  const PathPieces where = split_path(for_file);
  const unsigned pid = static_cast<unsigned>(getpid());
  for (std::uint32_t tried = 0; tried < TEMP_NAMES; ++tried) {
    const PathPieces name = split_path(temp_name(pid, state.temp_counter));
    state.temp_counter = (state.temp_counter + 1) % TEMP_NAMES;
    std::string candidate = make_path({where.drive, where.dir, name.name, name.ext});
    int rc = create_exclusive(candidate, fd);
    if (rc == 0) path = std::move(candidate);
    if (rc != EEXIST) return rc;
  }
  return EEXIST;
}

}  // namespace kelvrep
