#include "files/prepared_file.h"

#include <algorithm>
#include <utility>

#include "engine/process_stream.h"
#include "files/stream_adapters.h"
#include "files/temp_output.h"
#include "platform/file_ops.h"
#include "platform/interrupt.h"

namespace kelvrep {

PreparedFile prepare_file(const FileHandle& dir, const std::string& name, const Replacement& r, PassBuffers& buffers) {
  PreparedFile p;
  if (open_input_in(dir, name, p.in, p.info) || lock_file(p.in)) return {};
  TempOutput temp(p.in, has_holes(p.info), dir);
  InStream in(p.in.get());
  InSource source(in);
  const PassResult pass = process_stream(source, nullptr, r, &temp, &buffers);
  if (pass.error != PassError::none) return {};
  if (temp.created()) {
    // Flushed here, on many processors at once, rather than in its turn.
    if (!temp.complete(p.info, p.temp_info)) return {};
    p.temp = std::move(temp.file());
  } else {
    // Nothing will be written: its lock has done its work, and closing it
    // here spares the caller's thread, which every file goes through.
    (void)p.in.close();
  }
  p.changes = pass.changes;
  p.ready = true;
  return p;
}

Preparers::Preparers(unsigned workers, const Replacement& r)
    : r_(r), window_(std::min<std::size_t>(16 * BATCH * workers, MAX_WINDOW)) {
  // Started with the interruptions held back, which they keep: only the
  // caller's thread takes them, where the clean-up knows what to remove.
  InterruptsHeld held;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

Preparers::~Preparers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Preparers::begin(const FileHandle& dir, const std::vector<std::string>& names, std::size_t first) {
  std::lock_guard<std::mutex> lock(mu_);
  dir_ = &dir;
  names_ = &names;
  next_ = taken_ = first;
  ready_.clear();
  ready_from_ = first;
  for (std::size_t n = std::min(idle_, (names.size() + BATCH - 1) / BATCH); n > 0; --n) work_cv_.notify_one();
}

PreparedFile Preparers::take(std::size_t index) {
  // Taken from the caller's own queue while it lasts: every taking of the
  // lock, and every worker woken, costs more than a small file does.
  if (!ready_.empty() && ready_from_ == index) {
    PreparedFile p = std::move(ready_.front());
    ready_.pop_front();
    ++ready_from_;
    return p;
  }
  std::unique_lock<std::mutex> lock(mu_);
  taken_ = index;
  if (idle_ > 0 && names_ != nullptr && next_ < names_->size()) {
    // As many workers are woken as there are whole batches free to take.
    const std::size_t free = std::min(taken_ + window_ - next_, names_->size() - next_);
    for (std::size_t n = std::min(idle_, (free + BATCH - 1) / BATCH); n > 0; --n) work_cv_.notify_one();
  }
  wanted_ = index;
  done_cv_.wait(lock, [&] { return done_.count(index) != 0; });
  wanted_ = SIZE_MAX;
  ready_.clear();
  ready_from_ = index + 1;
  PreparedFile p = std::move(done_[index]);
  done_.erase(index);
  for (auto it = done_.begin(); it != done_.end() && it->first == ready_from_ + ready_.size(); it = done_.erase(it)) {
    ready_.push_back(std::move(it->second));
  }
  return p;
}

void Preparers::end() {
  std::map<std::size_t, PreparedFile> dropped;
  {
    std::unique_lock<std::mutex> lock(mu_);
    names_ = nullptr;
    ending_ = true;  // woken by the last preparation to end
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    ending_ = false;
    dir_ = nullptr;
    dropped.swap(done_);
  }
  ready_.clear();
  // Closed here, outside the lock: their temporary files had no name.
}

void Preparers::work() {
  std::vector<PreparedFile> batch;
  PassBuffers buffers;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    const auto free_now = [&] {
      if (names_ == nullptr || next_ >= names_->size() || next_ >= taken_ + window_) return std::size_t{0};
      return std::min({BATCH, names_->size() - next_, taken_ + window_ - next_});
    };
    while (!stop_ && free_now() == 0) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
    }
    if (stop_) return;
    // A few files at a time: every taking of the lock by many threads costs
    // more than a small file does.
    const std::size_t first = next_, count = free_now();
    next_ += count;
    const FileHandle& dir = *dir_;
    const std::vector<std::string>& names = *names_;
    ++busy_;
    lock.unlock();
    batch.clear();
    for (std::size_t i = 0; i < count; ++i) batch.push_back(prepare_file(dir, names[first + i], r_, buffers));
    lock.lock();
    --busy_;
    if (names_ != nullptr) {
      for (std::size_t i = 0; i < count; ++i) done_.emplace(first + i, std::move(batch[i]));
    }
    batch.clear();
    const bool wanted_here = wanted_ >= first && wanted_ < first + count;
    if (wanted_here || (ending_ && busy_ == 0)) done_cv_.notify_one();
  }
}

}  // namespace kelvrep
