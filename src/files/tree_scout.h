#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/look_ahead.h"
#include "platform/file_info.h"

namespace kelvrep {

// Walks a tree ahead of the walk that renames, on a thread of its own and
// in the same order (see DirWalk), and queues each directory's files with
// the workers, so that the files of the next directories are ready when
// that walk gets there. It only reads: it opens directories through the
// one above (never through a link), lists them, and stops at the first
// thing it cannot do or does not expect (a loop, a tree too deep to hold
// open), leaving the rest to be done in its turn. It reports nothing: the
// walk that renames meets and reports whatever there is to report.
class TreeScout {
 public:
  // From the directory open as dir, top, whose ancestors are ancestors.
  TreeScout(LookAhead::Pool& pool, std::string_view pattern, const FileHandle& dir, const FileId& top,
            const std::vector<FileId>& ancestors);
  ~TreeScout();
  TreeScout(const TreeScout&) = delete;
  TreeScout& operator=(const TreeScout&) = delete;

 private:
  void walk(FileHandle top);

  LookAhead::Pool& pool_;
  std::string pattern_;
  FileId top_;
  std::vector<FileId> ancestors_;
  std::thread thread_;
};

}  // namespace kelvrep
