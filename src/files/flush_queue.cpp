#include "files/flush_queue.h"

#include <cerrno>
#include <system_error>

#include "files/tuning.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The tag of the completion that stops the thread that takes them.
constexpr std::uint64_t STOP = 0;

}  // namespace

FlushQueue::Ticket& FlushQueue::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    (void)wait();
    queue_ = std::exchange(other.queue_, nullptr);
    id_ = other.id_;
    file_ = std::move(other.file_);
    err_ = other.err_;
  }
  return *this;
}

SysError FlushQueue::Ticket::wait(FileHandle& file) {
  if (file_ == nullptr) return err_;
  if (queue_ != nullptr) err_ = queue_->wait_for(id_);
  queue_ = nullptr;
  file = std::move(*file_);
  file_.reset();
  return err_;
}

FlushQueue::~FlushQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  if (ring_ != nullptr && !threads_.empty()) {
    // The thread that takes completions wakes to this one and ends; if
    // even that cannot be asked, the ring has failed and it ended already.
    (void)ring_->wake(STOP);
  }
  for (std::thread& t : threads_) t.join();
}

bool FlushQueue::ringed() {
  std::lock_guard<std::mutex> lock(mu_);
  return ring_ != nullptr;
}

void FlushQueue::start(std::unique_lock<std::mutex>&) {
  started_ = true;
  InterruptsBlocked blocked;  // interruptions go to the run's own thread
  if (ring_wanted_) ring_ = FlushRing::open(depth_);
  if (ring_ == nullptr) return;
  try {
    threads_.emplace_back([this] { reap(); });
  } catch (const std::system_error&) {
    ring_.reset();  // nobody would take its completions
  }
}

FlushQueue::Ticket FlushQueue::submit(FileHandle file) {
  Ticket t;
  t.file_ = std::make_unique<FileHandle>(std::move(file));
#ifdef KELVREP_BENCH_NO_FLUSH
  // The benchmark's build without flushes: every flush is done at once.
  return t;
#endif
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_) start(lock);
  if (under_way_ < depth_ && !ring_failed_) {
    const std::uint64_t id = next_id_++;
    if (ring_ != nullptr) {
      ++under_way_;
      lock.unlock();
      if (ring_->submit(t.file_->get(), id)) {
        t.queue_ = this;
        t.id_ = id;
        return t;
      }
      lock.lock();
      --under_way_;
    } else {
      // A thread more while none is free, up to the pool's size.
      bool have_thread = !threads_.empty();
      if (idle_ == 0 && threads_.size() < tuning::FLUSH_THREADS) {
        InterruptsBlocked blocked;
        try {
          threads_.emplace_back([this] { work(); });
          have_thread = true;
        } catch (const std::system_error&) {
        }
      }
      if (have_thread) {
        ++under_way_;
        jobs_.push_back({id, t.file_.get()});
        work_cv_.notify_one();
        t.queue_ = this;
        t.id_ = id;
        return t;
      }
    }
  }
  // No room: flushed here and now, as a file is without the queue.
  lock.unlock();
  t.err_ = flush_data(*t.file_);
  return t;
}

SysError FlushQueue::wait_for(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(mu_);
  done_cv_.wait(lock, [&] { return ring_failed_ || done_.count(id) != 0; });
  if (done_.count(id) == 0) return SysError(EIO);
  const SysError err = done_[id];
  done_.erase(id);
  return err;
}

void FlushQueue::reap() {
  for (;;) {
    std::uint64_t tag = STOP;
    SysError err;
    const bool ok = ring_->next(tag, err);
    std::lock_guard<std::mutex> lock(mu_);
    if (!ok) {
      // The ring itself failed: what is under way can no longer be told,
      // and fails rather than being waited for without end; what comes
      // later is flushed by those who ask.
      ring_failed_ = true;
      done_cv_.notify_all();
      return;
    }
    if (tag == STOP) return;
    if (tag == FlushRing::NOTHING) continue;  // a request taken back
    done_.emplace(tag, err);
    --under_way_;
    done_cv_.notify_all();
  }
}

void FlushQueue::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, all done
    const Job job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    const SysError err = flush_data(*job.file);
    lock.lock();
    done_.emplace(job.id, err);
    --under_way_;
    done_cv_.notify_all();
  }
}

}  // namespace kelvrep
