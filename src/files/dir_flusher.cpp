#include "files/dir_flusher.h"

#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

DirFlusher::DirFlusher(bool background) {
  if (!background) return;
  InterruptsHeld held;  // interruptions go to the run's own thread
  thread_ = std::thread([this] { work(); });
}

DirFlusher::~DirFlusher() { (void)finish(); }

void DirFlusher::add(FileHandle dir, std::string path) {
  if (!thread_.joinable()) {
    if (SysError err = flush_dir(dir)) failed_.emplace_back(std::move(path), err);
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return queue_.size() < MAX_WAITING; });
  queue_.emplace_back(std::move(dir), std::move(path));
  cv_.notify_all();
}

void DirFlusher::close_later(FileHandle file) {
  if (!thread_.joinable()) return;  // closed here, as it goes
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return queue_.size() < MAX_WAITING; });
  queue_.emplace_back(std::move(file), std::string());
  cv_.notify_all();
}

void DirFlusher::drain() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

std::vector<std::pair<std::string, SysError>> DirFlusher::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  return std::exchange(failed_, {});
}

void DirFlusher::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, all done
    std::pair<FileHandle, std::string> next = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    // An entry without a name is a file only to close.
    const SysError err = next.second.empty() ? SysError() : flush_dir(next.first);
    (void)next.first.close();
    lock.lock();
    busy_ = false;
    if (err) failed_.emplace_back(std::move(next.second), err);
    cv_.notify_all();
  }
}

}  // namespace kelvrep
