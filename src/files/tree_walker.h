#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/dir_walk.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/file_search.h"
#include "platform/sys_error.h"

namespace kelvrep {

// What the walk of a tree meets, in the order the run takes it: a
// directory whose files are next, or a failure to tell.
struct WalkedDir {
  // none: a directory; the rest are failures, told as
  // "Could not enter directory PATH: ERR", "Not entering directory PATH:
  // it is AGAIN again (a directory loop)", "Could not search directory
  // PATH: ERR", "Could not return to directory PATH: ERR" and "Could not
  // return to directory PATH: AGAIN was moved out of it during the walk".
  enum class Failure { none, enter, loop, search, return_to, moved };

  Failure failure = Failure::none;
  // The directory, open, and its identity; its full name, made from the
  // top's; its files matching the pattern, listed once (a failed listing
  // is told in its turn, after its In Directory line).
  FileHandle dir;
  FileId id;
  std::string path;
  FileSearch files;
  SearchStep files_step = SearchStep::failed;
  // For a failure: the other directory it names, and why.
  std::string again;
  SysError err;
  // Whether the walk ends with it: any failure without --keep-going, and
  // with it a way back up that failed, or the top that could not be
  // searched.
  bool ends = false;
};

// Walks a tree by directory handles, never changing the current
// directory, in the order of DirWalk, and hands out each directory once
// its subdirectories are done. It enters each directory through the one
// above it (never through a link), lists it once, and goes back up through
// "..", but only into the directory it came from (checked by identity); a
// directory already on the way down is a loop and is not entered. It
// holds only the directory it is in open, so that the depth of a tree
// costs no descriptors. The same code runs on a thread of its own ahead
// of the run, or in the run's turn.
class TreeWalker {
 public:
  // From the directory open as top, named top_path, whose identity is
  // top_id and whose ancestors are ancestors; with keep_going, a directory
  // that cannot be entered or searched is told and left out.
  TreeWalker(FileHandle top, std::string top_path, const FileId& top_id, std::vector<FileId> ancestors,
             std::string_view pattern, bool keep_going);

  // The next thing the walk meets; false once it has ended.
  bool next(WalkedDir& out);

 private:
  struct Level {
    std::size_t path_len = 0;
    FileSearch files;
    SearchStep files_step = SearchStep::failed;
    bool files_listed = false;
  };

  std::string path_of(std::size_t level) const { return path_.substr(0, walk_.at(level).extra.path_len); }
  // Lists the directory open as dir, named path_, and takes it as the
  // deepest level; false, with a failure in out, when it cannot be listed.
  bool push(FileHandle dir, const FileId& id, WalkedDir& out);
  // Goes into the subdirectory name; false, with a failure in out, when it
  // cannot.
  bool descend(const std::string& name, WalkedDir& out);
  // The deepest level, done, in out; the way up is left for the next step.
  void finish(WalkedDir& out);
  // A failure to tell, which ends the walk where ends says.
  bool failed(WalkedDir& out, WalkedDir::Failure what, std::string path, SysError err, bool ends);

  std::string pattern_;
  bool keep_going_;
  DirWalk<Level> walk_;
  std::vector<FileId> ancestors_;
  std::string top_;
  FileId top_id_;
  // The full name of the deepest level, made from the top's name and those
  // of the levels below it; each level names its own by a prefix.
  std::string path_;
  FileHandle here_;  // the deepest level, open
  bool started_ = false;
  bool up_ = false;  // the deepest level was handed out: go up first
  bool ended_ = false;
};

}  // namespace kelvrep
