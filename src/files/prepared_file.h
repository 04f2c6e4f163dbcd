#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"

namespace kelvrep {

// A file made ready ahead of its turn: read, and its new content written to
// an unnamed temporary file that has the original's access; both locked.
// Only a wholly successful preparation is kept: anything else leaves the
// file to be done in its turn, alone, as if it had never been tried, so
// that what is reported is what a run on one processor reports.
struct PreparedFile {
  bool ready = false;
  FileHandle in;
  FileInfo info;
  std::uint64_t changes = 0;
  FileHandle temp;  // not valid when nothing changed
  FileInfo temp_info;
};

// Prepares name, in the directory open as dir.
PreparedFile prepare_file(const FileHandle& dir, const std::string& name, const Replacement& r, PassBuffers& buffers);

// One directory whose files are prepared: the directory, open, its
// identity, and the names of its files in their order.
struct PrepareUnit {
  FileHandle dir;
  FileId id;
  std::vector<std::string> names;
};

// Worker threads that prepare files in their order, a few ahead of the one
// whose turn it is; the caller takes them in that order and does the rest
// (names, report, renames) itself. The files are those of the caller's
// directory and, in a tree, of the directories a scout has queued ahead of
// it, in the order the caller comes to them. The workers never see an
// interruption: those go to the caller's thread.
class Preparers {
 public:
  Preparers(unsigned workers, const Replacement& r);
  ~Preparers();
  Preparers(const Preparers&) = delete;
  Preparers& operator=(const Preparers&) = delete;

  // The scout's side. expect_ahead() says a scout will queue directories;
  // add_ahead() queues the next, waiting while as many files are queued as
  // the look-ahead allows, and is false once the caller has given the
  // scout up; ahead_done() says no more will come.
  void expect_ahead();
  bool add_ahead(PrepareUnit unit);
  void ahead_done();
  // The caller's side: no more directories are wanted ahead.
  void give_up_ahead();
  // Whether directories are, or will be, queued ahead.
  bool ahead();

  // Starts on the caller's directory: names in the directory open as dir,
  // whose identity is id (null: not in a tree). The directory queued ahead
  // for it is taken when it is this one with these names; otherwise what
  // was queued is dropped and the scout given up. dir and names must last
  // until end().
  void begin(const FileHandle& dir, const FileId* id, const std::vector<std::string>& names);
  // The file at index, whose turn it is: prepared, or not, and then the
  // caller does it itself.
  PreparedFile take(std::size_t index);
  // Before the caller does the file at index alone: everything prepared
  // after it, and every directory queued ahead, is dropped, so that it
  // meets what a run on one processor meets. resume() goes on from the
  // next file.
  void pause();
  void resume(std::size_t next);
  // Ends the directory: what was prepared and not taken is dropped, and
  // nothing of it stays.
  void end();

 private:
  struct Unit {
    FileHandle own_dir;  // a directory queued ahead holds its own
    const FileHandle* dir = nullptr;
    FileId id;
    std::vector<std::string> own_names;
    const std::vector<std::string>* names = nullptr;
    std::size_t base = 0;  // the sequence number of its first file
    std::size_t busy = 0;  // preparations of its files under way
    std::size_t end() const { return base + names->size(); }
  };

  void work();
  // Gives the scout up; the caller holds the lock.
  void stop_scouting();
  // Gives the scout up and drops every prepared file and every directory
  // queued after the caller's, and the caller's too unless keep_current.
  // Waits for the preparations under way first; the caller holds lock, and
  // closes what it returns without it.
  std::vector<PreparedFile> abandon_ahead(std::unique_lock<std::mutex>& lock, bool keep_current);
  void wake_workers();

  static constexpr std::size_t BATCH = 4;  // files a worker takes at a time
  // A prepared file with changes holds two descriptors: this many of them
  // stay well inside the usual limit of 1024.
  static constexpr std::size_t MAX_HELD = 256;
  // Files queued ahead at most, and directories, each holding a descriptor.
  static constexpr std::size_t MAX_AHEAD = 4096;
  static constexpr std::size_t MAX_UNITS = 48;

  const Replacement& r_;
  const std::size_t window_;  // prepared files with changes held at most
  std::mutex mu_;
  std::condition_variable work_cv_;   // workers wait here for a file to prepare
  std::condition_variable done_cv_;   // the caller waits here for its file
  std::condition_variable ahead_cv_;  // the scout waits here for room
  std::size_t idle_ = 0;              // workers waiting for work
  std::size_t wanted_ = SIZE_MAX;     // the sequence number the caller waits for
  std::deque<Unit> units_;            // the caller's directory first, when in one
  bool in_dir_ = false;
  bool scouting_ = false;  // a scout queues units
  bool gave_up_ = false;   // the scout is not wanted any more
  bool paused_ = false;
  std::size_t end_ = 0;    // the sequence number after the last unit's files
  std::size_t next_ = 0;   // the next sequence number to hand out
  std::size_t taken_ = 0;  // the caller's turn
  // The caller's directory: the sequence numbers of its files.
  std::size_t cur_base_ = 0;
  std::size_t cur_end_ = 0;
  std::size_t busy_ = 0;  // files being prepared
  std::size_t held_ = 0;  // prepared files with changes, not yet taken
  std::map<std::size_t, PreparedFile> done_;
  // The caller's side: files prepared in a row from ready_from_ on, taken
  // out of done_ at once.
  std::deque<PreparedFile> ready_;
  std::size_t ready_from_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvrep
