#pragma once

#include <string>
#include <string_view>

#include "files/file_run.h"
#include "platform/file_search.h"

namespace kelvrep {

// Rewrites every plain file of the directory open as dir whose name
// matches pattern or an --include, and no --exclude, each through a
// temporary file beside it. A file with changes takes the temporary
// file's content in one rename, unless another run holds it or another
// program changed it meanwhile; a file without is left as it was. here
// names the directory in messages (empty: ask for its name). In a tree
// walked ahead, queued says it is the next directory queued with the
// workers, whose files they prepare ahead of its turn. A failure is told
// where it happens and ends the pass, unless the run goes on
// (--keep-going). With listed, the directory was searched already, with
// listed_step as the first step.
Status process_files(FileRun& run, std::string_view pattern, const FileHandle& dir, const std::string& here = "",
                     bool queued = false, FileSearch* listed = nullptr, SearchStep listed_step = SearchStep::failed);

}  // namespace kelvrep
