/*
 * Takes slow directory flushes and file closes off the run's thread through one queue guarded by
 * mu_. The caller waits while too many descriptors are pending; the workers take jobs in order and
 * do the slow calls unlocked. The caller alone uses threads_, closes_ and next_seq_, without a
 * lock, so calls must come from one thread. Failures gather in failed_ until finish has joined the
 * workers.
 */
#include "files/dir_flusher.h"

#include <algorithm>
#include <system_error>

#include "files/tuning.h"

#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

void DirFlusher::start() {
  if (started_) return;
  started_ = true;
  InterruptsBlocked blocked;  // interruptions go to the run's own thread
  for (unsigned i = 0; i < wanted_; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // as many as the system gives
    }
  }
}

// Failures not fetched by an earlier finish are lost here, but destroying a joinable std::thread
// would end the program.
DirFlusher::~DirFlusher() { (void)finish(); }

void DirFlusher::add(FileHandle dir, std::string path) {
  if (next_seq_ > 0) start();
  if (threads_.empty()) {
    if (SysError err = flush_dir(dir)) failed_.push_back({next_seq_++, {std::move(path), err}});
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  room_cv_.wait(lock, [&] { return waiting_ < tuning::FLUSH_WAITING; });
  queue_.push_back({next_seq_++, std::move(dir), std::move(path), {}});
  ++waiting_;
  // Woken after the lock is let go, the thread does not wait for it.
  lock.unlock();
  work_cv_.notify_one();
}

void DirFlusher::close_later(FileHandle file) {
  if (threads_.empty()) return;  // closed here, as it goes
  if (!file.valid()) return;
  closes_.push_back(std::move(file));
  if (closes_.size() < close_batch_) return;
  std::unique_lock<std::mutex> lock(mu_);
  push_closes(lock);
  lock.unlock();
  work_cv_.notify_one();
}

void DirFlusher::push_closes(std::unique_lock<std::mutex>& lock) {
  if (closes_.empty()) return;
  // A batch goes in whole once there is any room: 4 files arriving at one below the limit leave
  // waiting_ 3 above it.
  room_cv_.wait(lock, [&] { return waiting_ < tuning::FLUSH_WAITING; });
  waiting_ += closes_.size();
  queue_.push_back({0, FileHandle(), std::string(), std::move(closes_)});
  closes_.clear();
}

void DirFlusher::drain() {
  if (threads_.empty()) return;
  std::unique_lock<std::mutex> lock(mu_);
  push_closes(lock);
  work_cv_.notify_one();
  // An empty queue is not enough: a job already taken still has its descriptors open.
  room_cv_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
}

std::vector<std::pair<std::string, SysError>> DirFlusher::finish() {
  if (!threads_.empty()) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      push_closes(lock);
      // Set under the lock, or a thread about to sleep could miss the wake-up and join would hang.
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  // In the order the directories were added, whichever thread took them.
  std::sort(failed_.begin(), failed_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, SysError>> out;
  out.reserve(failed_.size());
  for (auto& f : failed_) out.push_back(std::move(f.second));
  failed_.clear();
  return out;
}

void DirFlusher::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, all done
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    const SysError err = job.dir.valid() ? flush_dir(job.dir) : SysError();
    (void)job.dir.close();
    for (FileHandle& f : job.files) (void)f.close();
    lock.lock();
    --busy_;
    // Given back only after the closes, so the limit covers jobs in work too; closing the handles
    // leaves the vector's size as it was.
    waiting_ -= job.files.empty() ? 1 : job.files.size();
    room_cv_.notify_all();
    if (err) failed_.push_back({job.seq, {std::move(job.path), err}});
  }
}

}  // namespace kelvrep
