#include "files/tree_scout.h"

#include <unordered_set>
#include <utility>

#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/file_search.h"
#include "platform/interrupt.h"

namespace kelvrep {

TreeScout::TreeScout(Preparers& preparers, std::string_view pattern, const FileId& top,
                     const std::vector<FileId>& ancestors)
    : preparers_(preparers), pattern_(pattern), top_(top), ancestors_(ancestors) {
  FileHandle dir;
  if (open_current_dir(dir)) return;
  preparers_.expect_ahead();
  // Started with the interruptions held back, which it keeps.
  InterruptsHeld held;
  thread_ = std::thread([this, d = std::move(dir)]() mutable {
    walk(std::move(d));
    preparers_.ahead_done();
  });
}

TreeScout::~TreeScout() {
  if (!thread_.joinable()) return;
  preparers_.give_up_ahead();
  thread_.join();
}

void TreeScout::walk(FileHandle top) {
  struct Level {
    FileHandle dir;
    FileId id;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  std::unordered_set<FileId, FileIdHash> on_path(ancestors_.begin(), ancestors_.end());
  const auto push = [&](FileHandle dir, const FileId& id) {
    FileSearch subdirs;
    if (subdirs.first_in(dir, "*", Wanted::directories) == SearchStep::failed) return false;
    levels.push_back({std::move(dir), id, subdirs.names(), 0});
    on_path.insert(id);
    return true;
  };
  if (!push(std::move(top), top_)) return;
  // Subdirectories first, in their order, then the directory's own files:
  // the order of the walk that renames.
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.subdirs.size()) {
      const std::string& name = level.subdirs[level.next++];
      if (name.back() == '.') continue;  // ".", ".." and names the system would not keep
      FileHandle sub;
      FileId id;
      if (levels.size() >= MAX_DEPTH || open_subdirectory_in(level.dir, name, sub, id) || on_path.count(id) != 0 ||
          !push(std::move(sub), id)) {
        return;
      }
      continue;
    }
    FileSearch files;
    if (files.first_in(level.dir, pattern_, Wanted::files) == SearchStep::failed) return;
    PrepareUnit unit{std::move(level.dir), level.id, files.names()};
    on_path.erase(level.id);
    levels.pop_back();
    if (!preparers_.add_ahead(std::move(unit))) return;
  }
}

}  // namespace kelvrep
