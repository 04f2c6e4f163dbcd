#include "files/tree_walker.h"

#include <chrono>
#include <thread>
#include <utility>

#include "files/messages.h"
#include "files/tuning.h"
#include "platform/current_dir.h"
#include "platform/file_ops.h"
#include "platform/path_join.h"

namespace kelvrep {

namespace {

// The name of the nth directory above path: "/a/b/c", 1 gives "/a/b".
std::string ancestor_name(std::string path, std::size_t n) {
  for (; n > 0 && path != "/"; --n) {
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 ? 1 : slash);
  }
  return path;
}

}  // namespace

DirListing list_directory(const FileHandle& dir, const TreeNames& names, bool settle) {
  DirListing listing;
  // The moment first, then the stamp: a change after the stamp is either
  // in the listing or shows in a later stamp. A few ticks at most are
  // waited for; a file system whose stamps are coarser than that is
  // listed again in its turn.
  for (int waited = 0;; ++waited) {
    const std::int64_t moment = stamp_clock_ns();
    bool gone = false;
    if (dir_stamp(dir, listing.stamp, gone)) break;
    listing.listed_at = moment;
    if (!settle || stamp_older(listing.stamp, moment) || waited == tuning::RACY_WAITS) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FileSearch subdirs;
  if (subdirs.first_both(dir, "*", Wanted::directories, listing.files, names.pattern, Wanted::files, listing.files_step,
                         names.dirs, names.files) == SearchStep::failed) {
    listing.err = subdirs.error();
    return listing;
  }
  listing.subdirs = subdirs.take_names();
  return listing;
}

bool tell_walk_failure(const Report& report, const WalkedDir& met, bool& failed) {
  switch (met.failure) {
    case WalkedDir::Failure::none: return true;
    case WalkedDir::Failure::enter: tell(report, Msg::enter_dir, {.name = as_given(met.path)}, met.err); break;
    case WalkedDir::Failure::loop:
      tell(report, Msg::directory_loop, {.name = as_given(met.path), .other = as_given(met.again)});
      break;
    case WalkedDir::Failure::search: tell(report, Msg::search_dir, {.name = as_given(met.path)}, met.err); break;
    case WalkedDir::Failure::return_to: tell(report, Msg::return_dir, {.name = as_given(met.path)}, met.err); break;
    case WalkedDir::Failure::moved:
      tell(report, Msg::dir_moved, {.name = as_given(met.path), .other = as_given(met.again)});
      break;
  }
  if (met.ends) return false;
  failed = true;
  return true;
}

TreeWalker::TreeWalker(FileHandle top, std::string top_path, const FileId& top_id, const std::vector<FileId>& ancestors,
                       TreeNames names, bool keep_going, const PackedNames* only)
    : names_(std::move(names)),
      keep_going_(keep_going),
      walk_(ancestors),
      ancestors_(ancestors),
      top_(std::move(top_path)),
      top_id_(top_id),
      only_(only),
      here_(std::move(top)) {}

bool TreeWalker::failed(WalkedDir& out, WalkedDir::Failure what, std::string path, SysError err, bool ends) {
  out = WalkedDir();
  out.failure = what;
  out.path = std::move(path);
  out.err = err;
  out.ends = ends;
  if (ends) ended_ = true;
  return false;
}

bool TreeWalker::push(FileHandle dir, const FileId& id, WalkedDir& out) {
  Level level;
  level.path_len = path_.size();
  if (only_ != nullptr && walk_.depth() == 0) {
    walk_.push(id, std::move(level), *only_);
    here_ = std::move(dir);
    return true;
  }
  DirListing listing = list_directory(dir, names_, settle_);
  if (listing.err) {
    // The top cannot be left out: without it there is no walk.
    return failed(out, WalkedDir::Failure::search, path_, listing.err, !keep_going_ || walk_.depth() == 0);
  }
  // A directory without subdirectories has its files from the same
  // reading, since nothing comes between; one with them lists its files
  // again once they are done, and keeps none meanwhile.
  level.files_listed = !DirWalk<Level>::has_subdirs(listing.subdirs);
  if (level.files_listed) {
    level.files = std::move(listing.files);
    level.files_step = listing.files_step;
  }
  level.stamp = listing.stamp;
  level.listed_at = listing.listed_at;
  walk_.push(id, std::move(level), std::move(listing.subdirs));
  here_ = std::move(dir);
  return true;
}

bool TreeWalker::descend(const std::string& name, WalkedDir& out) {
  const std::size_t parent_len = path_.size();
  std::string path = join_path(path_, name);
  FileHandle dir;
  FileId id;
  if (SysError err = open_subdirectory(here_, name, dir, id)) {
    return failed(out, WalkedDir::Failure::enter, std::move(path), err, !keep_going_);
  }
  if (walk_.on_path(id)) {
    // A bind mount or the like leads back up: walking on would process the
    // same files again, without end.
    std::string again;
    for (std::size_t i = 0; i < walk_.depth(); ++i) {
      if (walk_.at(i).id == id) again = path_of(i);
    }
    for (std::size_t i = 0; i < ancestors_.size() && again.empty(); ++i) {
      if (ancestors_[i] == id) again = ancestor_name(top_, i + 1);
    }
    failed(out, WalkedDir::Failure::loop, std::move(path), {}, !keep_going_);
    out.again = std::move(again);
    return false;
  }
  path_ = std::move(path);
  if (push(std::move(dir), id, out)) return true;
  // Not searched: the walk is still where it was, in the directory above.
  path_.resize(parent_len);
  return false;
}

void TreeWalker::finish(WalkedDir& out) {
  auto& level = walk_.deepest();
  // The way up goes through the walk's own handle: the one handed out is
  // a copy.
  FileHandle dir;
  if (SysError err = duplicate(here_, dir)) {
    failed(out, WalkedDir::Failure::search, path_, err, !keep_going_);
  } else {
    out = WalkedDir();
    out.dir = std::move(dir);
    out.id = level.id;
    out.path = path_;
    out.stamp = level.extra.stamp;
    out.listed_at = level.extra.listed_at;
    out.subdirs = std::move(level.subdirs);
    if (level.extra.files_listed) {
      out.files = std::move(level.extra.files);
      out.files_step = level.extra.files_step;
    } else {
      out.files_step = out.files.first_in(out.dir, names_.pattern, Wanted::files, names_.files);
    }
  }
  walk_.pop();
  up_ = true;
}

bool TreeWalker::next(WalkedDir& out) {
  if (ended_) return false;
  if (!started_) {
    started_ = true;
    path_ = top_;
    FileHandle top = std::move(here_);
    if (!push(std::move(top), top_id_, out)) return true;
  }
  if (up_) {
    up_ = false;
    if (walk_.depth() == 0) {
      ended_ = true;  // the top: never left
      return false;
    }
    const std::size_t parent = walk_.depth() - 1;
    FileHandle up;
    bool moved = false;
    if (SysError err = open_parent(here_, walk_.at(parent).id, up, moved)) {
      failed(out, WalkedDir::Failure::return_to, path_of(parent), err, true);
      return true;
    }
    if (moved) {
      failed(out, WalkedDir::Failure::moved, path_of(parent), {}, true);
      out.again = path_;
      return true;
    }
    here_ = std::move(up);
    path_.resize(walk_.at(parent).extra.path_len);
  }
  std::string sub;
  for (;;) {
    switch (walk_.next(sub)) {
      case DirWalk<Level>::Step::descend:
        if (!descend(sub, out)) return true;
        break;
      case DirWalk<Level>::Step::finish:
        if (only_ != nullptr && walk_.depth() == 1) {
          ended_ = true;  // the top is not this walk's to hand out
          return false;
        }
        finish(out);
        return true;
      case DirWalk<Level>::Step::done: ended_ = true; return false;
    }
  }
}

}  // namespace kelvrep
