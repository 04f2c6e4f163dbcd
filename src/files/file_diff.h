#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/process_stream.h"
#include "files/file_run.h"

namespace kelvrep {

// The diff of a file that a dry run found would change, in its turn and in
// the current directory: the file is scanned again, once to see that it is
// text and once for the diff, which goes to the report's out as it is
// made; a file that is not text gets one line instead. Failures are told
// as in any turn.
//
// scan is one such scan of the file, in its turn, that tells seen its
// input and gives the changes it found; a failure it tells itself.
using DiffScan = std::function<Status(PassObserver& seen, std::uint64_t& changes)>;
Status show_diff(FileRun& run, const std::string& name, const DiffScan& scan);

// The file's path in the diff's headers: from where the run started, with
// '/' between its parts on every system, as patch and git apply read it.
std::string diff_path(const Report& report, const std::string& name);

}  // namespace kelvrep
