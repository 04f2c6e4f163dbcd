#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// Puts the entries of the directories where files were renamed on the
// disk: on a thread of its own, while the run goes on, or, on one
// processor, at once. Either way a failure is told at the end of the run,
// in the order of the directories, so both report the same.
class DirFlusher {
 public:
  explicit DirFlusher(bool background);
  ~DirFlusher();
  DirFlusher(const DirFlusher&) = delete;
  DirFlusher& operator=(const DirFlusher&) = delete;

  // Flushes the directory open as dir, named path in a report.
  void add(FileHandle dir, std::string path);
  // Closes file, on its own thread where it has one: the last close of a
  // replaced file frees its blocks, which takes longer than its rename.
  void close_later(FileHandle file);
  // Waits until nothing is waiting or being done, so that no descriptor of
  // it stays open meanwhile.
  void drain();
  // Waits for every flush; the directories that could not be flushed.
  std::vector<std::pair<std::string, SysError>> finish();

 private:
  void work();

  // Directories waiting at most: each holds a descriptor.
  static constexpr std::size_t MAX_WAITING = 64;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<FileHandle, std::string>> queue_;
  std::vector<std::pair<std::string, SysError>> failed_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kelvrep
