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
// disk: on threads of its own, while the run goes on, or, within a tight
// limit on open files, at once. Either way a failure is told at the end
// of the run, in the order of the directories, so both report the same.
// Several threads, because the disk takes flushes that come together in
// one go.
class DirFlusher {
 public:
  // threads 0: everything at once, on the caller's thread; so, too, where
  // no thread can be had, and until start() or a second directory to
  // flush starts them: a run over one file starts none.
  // Files to close are handed over close_batch at a time.
  explicit DirFlusher(unsigned threads, std::size_t close_batch = 1) : wanted_(threads), close_batch_(close_batch) {}
  void start();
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

  struct Job {
    std::size_t seq = 0;
    FileHandle dir;  // a directory to flush, named path
    std::string path;
    std::vector<FileHandle> files;  // files only to close
  };

  // Hands the files to close over, as one job.
  void push_closes(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable work_cv_;  // the threads wait here for a job
  std::condition_variable room_cv_;  // the caller waits here for room, or for all to be done
  std::deque<Job> queue_;
  std::vector<std::pair<std::size_t, std::pair<std::string, SysError>>> failed_;
  std::size_t next_seq_ = 0;
  std::size_t waiting_ = 0;         // descriptors in the queue
  std::vector<FileHandle> closes_;  // the caller's, not yet handed over
  std::size_t busy_ = 0;
  bool stop_ = false;
  unsigned wanted_;
  std::size_t close_batch_;
  bool started_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvrep
