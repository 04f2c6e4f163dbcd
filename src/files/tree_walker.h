#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/dir_walk.h"
#include "files/file_run.h"
#include "platform/byte_stream.h"
#include "platform/dir_stamp.h"
#include "platform/file_info.h"
#include "platform/file_search.h"
#include "platform/packed_names.h"
#include "platform/sys_error.h"

namespace kelvrep {

// What the walk of a tree meets, in the order the run takes it: a
// directory whose files are next, or a failure to tell.
struct WalkedDir {
  // none: a directory; the rest are failures, told as their messages.
  enum class Failure { none, enter, loop, search, return_to, moved };

  Failure failure = Failure::none;
  // The directory, open, and its identity; its full name, made from the
  // top's; the subdirectories its listing found, which were walked before
  // it; its files the walk takes (a failed listing of them is told in
  // its turn, after its In Directory line).
  FileHandle dir;
  FileId id;
  std::string path;
  PackedNames subdirs;
  FileSearch files;
  SearchStep files_step = SearchStep::failed;
  // The directory's stamp just before it was listed, and the moment of the
  // listing (see listing_stands).
  DirStamp stamp;
  std::int64_t listed_at = INT64_MIN;
  // For a failure: the other directory it names, and why.
  std::string again;
  SysError err;
  // Whether the walk ends with it: any failure without --keep-going, and
  // with it a way back up that failed, or the top that could not be
  // searched.
  bool ends = false;
};

// Which names of each directory a walk takes: the files that pattern or
// the file rules take, and the subdirectories the directory rules leave.
// What the rules name must outlive the walk.
struct TreeNames {
  std::string pattern;
  NameRules files;
  NameRules dirs;
};

// One listing of a directory, as the walk makes it: its subdirectories and
// its files, as names has them, from one reading, and its stamp before. With
// settle, a directory changed in the clock's current tick is listed once
// the tick is over, so that the listing is not racy (see listing_stands):
// a tree made just now would otherwise be listed again, all of it, in its
// turn.
struct DirListing {
  PackedNames subdirs;
  FileSearch files;
  SearchStep files_step = SearchStep::failed;
  DirStamp stamp;
  std::int64_t listed_at = INT64_MIN;
  SysError err;  // the reading failed
};
DirListing list_directory(const FileHandle& dir, const TreeNames& names, bool settle = false);

// Tells what the walk met, if it is a failure; whether the run goes on
// after it (with --keep-going, a directory that cannot be walked is left
// out, and the run remembers it failed).
bool tell_walk_failure(const Report& report, const WalkedDir& met, bool& failed);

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
  // top_id and whose ancestors are ancestors, taking names of each
  // directory; the top is entered whatever they say. With keep_going, a directory
  // that cannot be entered or searched is told and left out. With only,
  // the walk goes into those subdirectories of top alone, and ends
  // without handing out top itself.
  TreeWalker(FileHandle top, std::string top_path, const FileId& top_id, const std::vector<FileId>& ancestors,
             TreeNames names, bool keep_going, const PackedNames* only = nullptr);

  // The next thing the walk meets; false once it has ended.
  bool next(WalkedDir& out);
  // From now on the walk lists ahead of the directories' turns, which
  // take its listings only while they stand: none is made racy.
  void list_ahead() { settle_ = true; }

 private:
  struct Level {
    std::size_t path_len = 0;
    FileSearch files;
    SearchStep files_step = SearchStep::failed;
    bool files_listed = false;
    DirStamp stamp;
    std::int64_t listed_at = INT64_MIN;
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

  TreeNames names_;
  bool keep_going_;
  DirWalk<Level> walk_;
  std::vector<FileId> ancestors_;
  std::string top_;
  FileId top_id_;
  const PackedNames* only_;
  // The full name of the deepest level, made from the top's name and those
  // of the levels below it; each level names its own by a prefix, so a tree
  // of any depth takes memory and time in proportion to its depth.
  std::string path_;
  FileHandle here_;  // the deepest level, open
  bool started_ = false;
  bool up_ = false;  // the deepest level was handed out: go up first
  bool ended_ = false;
  bool settle_ = false;
};

}  // namespace kelvrep
