#pragma once

#include <string>

#include "files/file_run.h"
#include "files/name_list.h"

namespace kelvrep {

// Rewrites the files that list names, in its order, each as it comes and
// in its turn, from the current directory: its directory part is opened
// (links in it followed, but not one another user could have planted, see
// open_listed_dir) and the file is done through that handle, its last name
// never followed, and anything but a regular file there is a failure. A
// name that names a file done already (the same name in the same
// directory) is left out. Each file is named in the report, its messages
// and the list of changes as the list gives it. list_shown names the list
// in a message. A list that is not a NUL-ended one ends the run, with
// --keep-going too. The current directory is never changed.
Status process_list(FileRun& run, NameList& list, const std::string& list_shown);

}  // namespace kelvrep
