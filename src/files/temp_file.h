#pragma once

#include <string>

#include "files/flush_queue.h"
#include "files/path_names.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Number of temporary-name candidates there are.
constexpr std::uint32_t TEMP_NAMES = 100000;

// Every name here is in the directory open as dir.

// Creates a fresh temporary file beside the file named for_file, skipping
// every candidate name that is taken, and locks it against other runs.
// From then on an interruption of the run removes it (see
// set_interrupt_cleanup). Fills file and, only on success, path.
// name_taken() once every candidate has been tried.
SysError create_temp_file(const FileHandle& dir, const std::string& for_file, TempNames& names, FileHandle& file,
                          std::string& path);

// Gives the unnamed temporary file a fresh temporary name beside for_file,
// the name create_temp_file would have chosen, and names it for the
// clean-up of an interruption. Fills path only on success.
SysError name_temp_file(const FileHandle& file, const FileHandle& dir, const std::string& for_file, TempNames& names,
                        std::string& path);

// For a backup of the file name, open as original: links it under a fresh
// temporary name beside it, the name create_temp_file would have chosen,
// and names that for the clean-up of an interruption as the backup's
// (set_interrupt_backup). Fills path only on success.
SysError link_backup_temp(const FileHandle& original, const FileHandle& dir, const std::string& name, TempNames& names,
                          std::string& path);

// Where no link can be made: a fresh temporary file beside name, as
// create_temp_file makes it, for a copy of its old content, named for the
// clean-up as the backup's.
SysError create_backup_temp(const FileHandle& dir, const std::string& name, TempNames& names, FileHandle& file,
                            std::string& path);

// A file's new content from its making to its end, as one thing: made
// without a name beside the file it is for (or, where the file system
// cannot make such a file, with a fresh temporary name), given its
// temporary name once it is complete, and then either kept, taking the
// file's name in one rename, or discarded. While it has a name of its own,
// an interruption of the run removes it; one that goes while it still has
// one is discarded.
class TempFile {
 public:
  TempFile() = default;
  TempFile(TempFile&& other) noexcept { *this = std::move(other); }
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  // Makes it, locked, in the directory open as dir, which it is in from
  // then on: every name of it is looked up there. Where the file system makes no file without a name and names is
  // given, it is made with a fresh temporary name beside for_file instead;
  // without names, that is a failure that is not_supported().
  SysError make(const FileHandle& dir, const std::string& for_file, TempNames* names);
  // Gives a file made without a name its temporary name beside for_file,
  // the one make would have chosen.
  SysError name(const std::string& for_file, TempNames& names);
  // Its flush is asked of flushes, which holds the file until it is done.
  void flush_through(FlushQueue& flushes) { flush_ = flushes.submit(std::move(file_)); }
  // Waits for that flush, if one was asked; why it failed.
  SysError flushed() { return flush_.wait(file_); }
  // Takes to's place in one rename; from then on it is the user's file. Interruptions are held back
  // across the rename: a caller that holds them too does more in the same
  // step.
  SysError keep(const std::string& to);
  // Its name holds another program's file now: that stays, and is no
  // longer removed on an interruption.
  void disown();
  // Closes it and removes its name, if it has one. Where the name cannot
  // go, it stays, no longer cleaned up, and the error says why.
  SysError discard();

  // Whether it holds a new file, open or on its way to the disk.
  bool made() const { return file_.valid() || flush_.pending(); }
  bool named() const { return !path_.empty(); }
  FileHandle& file() { return file_; }
  const std::string& path() const { return path_; }

  // What the system said of it once it was complete: its name must still
  // be this file just before the rename.
  FileInfo info;

 private:
  FileHandle file_;
  FlushQueue::Ticket flush_;
  std::string path_;
  const FileHandle* dir_ = nullptr;  // the directory it was made in
};

}  // namespace kelvrep
