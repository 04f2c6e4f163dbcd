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

// Worker threads that prepare the files of one directory at a time, in
// their order and a few ahead of the one whose turn it is; the caller takes
// them in that order and does the rest (names, report, renames) itself.
// The workers never see an interruption: those go to the caller's thread.
class Preparers {
 public:
  Preparers(unsigned workers, const Replacement& r);
  ~Preparers();
  Preparers(const Preparers&) = delete;
  Preparers& operator=(const Preparers&) = delete;

  // Starts on the files names of the directory open as dir, from first on;
  // both must last until end().
  void begin(const FileHandle& dir, const std::vector<std::string>& names, std::size_t first);
  // The file at index, whose turn it is: prepared, or not, and then the
  // caller does it itself.
  PreparedFile take(std::size_t index);
  // Ends the directory: what was prepared and not taken is dropped, and
  // nothing of it stays.
  void end();

 private:
  void work();

  static constexpr std::size_t BATCH = 4;  // files a worker takes at a time
  // A prepared file with changes holds two descriptors: this many of them
  // stay well inside the usual limit of 1024.
  static constexpr std::size_t MAX_WINDOW = 256;

  const Replacement& r_;
  const std::size_t window_;  // how far ahead of the turn preparing goes
  std::mutex mu_;
  std::condition_variable work_cv_;  // workers wait here for a file to prepare
  std::condition_variable done_cv_;  // the caller waits here for its file
  std::size_t idle_ = 0;             // workers waiting for work
  std::size_t wanted_ = SIZE_MAX;    // the index the caller waits for
  bool ending_ = false;              // the caller waits for the preparations under way
  const FileHandle* dir_ = nullptr;
  const std::vector<std::string>* names_ = nullptr;
  std::size_t next_ = 0;   // the next index to hand out
  std::size_t taken_ = 0;  // the caller's turn has passed the indices below
  std::size_t busy_ = 0;   // preparations under way
  std::map<std::size_t, PreparedFile> done_;
  // The caller's side: files prepared in a row from ready_from_ on, taken
  // out of done_ at once.
  std::deque<PreparedFile> ready_;
  std::size_t ready_from_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvrep
