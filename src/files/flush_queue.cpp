#include "files/flush_queue.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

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
    // The thread that takes completions wakes to this one and ends; where
    // it cannot be asked, it ends when it next looks, a moment later.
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
  if (given_ != nullptr) {
    ring_ = std::move(given_);
  } else if (ring_wanted_) {
    ring_ = FlushRing::open(depth_);
  }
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
      const bool ready = ring_->ready(t.file_->get(), id);
      lock.lock();
      if (ready) {
        held_.push_back({id, t.file_.get()});
        t.queue_ = this;
        t.id_ = id;
        if (groups_.empty() || held_.size() >= tuning::FLUSH_GROUP || under_way_ >= depth_) lead(lock);
        return t;
      }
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

void FlushQueue::lead(std::unique_lock<std::mutex>& lock) {
  std::vector<Job> group = std::exchange(held_, {});
  const Job first = group.back();
  group.pop_back();
  groups_.emplace(first.id, std::move(group));
  lock.unlock();
  send({first});
  lock.lock();
}

// Hands flushes made ready to the ring; those it does not take are done
// here and now.
void FlushQueue::send(const std::vector<Job>& flushes) {
  std::vector<std::uint64_t> tags;
  tags.reserve(flushes.size());
  for (const Job& job : flushes) tags.push_back(job.id);
  const std::size_t taken = ring_->send(tags.data(), tags.size());
  for (std::size_t i = taken; i < flushes.size(); ++i) finished(flushes[i].id, flush_data(*flushes[i].file));
}

// A flush is done: its ticket is told; if it went first, the rest of its
// group goes, and then the files made ready meanwhile, as the next group.
void FlushQueue::finished(std::uint64_t id, SysError err) {
  std::unique_lock<std::mutex> lock(mu_);
  done_.emplace(id, err);
  --under_way_;
  done_cv_.notify_all();
  const auto group = groups_.find(id);
  if (group == groups_.end()) return;
  const std::vector<Job> rest = std::move(group->second);
  groups_.erase(group);
  lock.unlock();
  if (!rest.empty()) send(rest);
  lock.lock();
  if (groups_.empty() && !held_.empty() && !ring_failed_) lead(lock);
}

SysError FlushQueue::wait_for(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(mu_);
  // Its group goes now, if it has not yet.
  if (std::any_of(held_.begin(), held_.end(), [&](const Job& job) { return job.id == id; })) lead(lock);
  done_cv_.wait(lock, [&] { return done_.count(id) != 0 || (ring_failed_ && rescuing_.count(id) == 0); });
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
    if (!ok) {
      rescue();
      return;
    }
    if (tag == STOP) return;
    if (tag == FlushRing::NOTHING) {
      // A request taken back, or a while with none: the queue may be
      // going, though the wake it asked for could not be had.
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) return;
      continue;
    }
    finished(tag, err);
  }
}

// The ring itself failed: what is under way in it can no longer be told,
// and fails rather than being waited for without end; what was not asked
// of it yet (the rest of each group, the files gathered) is flushed here,
// its tickets waiting for that, and what comes later by those who ask.
void FlushQueue::rescue() {
  std::vector<Job> rest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ring_failed_ = true;
    for (auto& [first, group] : groups_) rest.insert(rest.end(), group.begin(), group.end());
    groups_.clear();
    rest.insert(rest.end(), held_.begin(), held_.end());
    held_.clear();
    for (const Job& job : rest) rescuing_.insert(job.id);
  }
  done_cv_.notify_all();
  for (const Job& job : rest) {
    // Told done first, so that its ticket never sees it neither done nor
    // being flushed.
    finished(job.id, flush_data(*job.file));
    std::lock_guard<std::mutex> lock(mu_);
    rescuing_.erase(job.id);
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
