#pragma once

#include <string>

#include "files/file_run.h"

namespace kelvrep {

// The diff of a file that a dry run found would change, in its turn and in
// the directory open as dir: the file is scanned again, once to see that it is
// text and once for the diff, which goes to the report's out as it is
// made; a file that is not text gets one line instead. Failures are told
// as in any turn.
Status show_diff(FileRun& run, const FileHandle& dir, const std::string& name);

// The file's path in the diff's headers: from where the run started, with
// '/' between its parts on every system, as patch and git apply read it.
std::string diff_path(const Report& report, const std::string& name);

}  // namespace kelvrep
