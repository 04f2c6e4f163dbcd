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
    : r_(r), window_(std::min<std::size_t>(16 * BATCH * workers, MAX_HELD)) {
  // Started with the interruptions held back, which they keep: only the
  // caller's thread takes them, where the clean-up knows what to remove.
  InterruptsHeld held;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

Preparers::~Preparers() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    stop_scouting();
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Preparers::wake_workers() {
  if (idle_ == 0 || paused_ || next_ >= end_ || held_ + busy_ >= window_) return;
  // As many workers are woken as there are whole batches free to take.
  const std::size_t free = std::min(end_ - next_, window_ - held_ - busy_);
  for (std::size_t n = std::min(idle_, (free + BATCH - 1) / BATCH); n > 0; --n) work_cv_.notify_one();
}

void Preparers::expect_ahead() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!gave_up_) scouting_ = true;
}

bool Preparers::add_ahead(PrepareUnit unit) {
  std::unique_lock<std::mutex> lock(mu_);
  ahead_cv_.wait(lock, [&] { return gave_up_ || (end_ - taken_ < MAX_AHEAD && units_.size() < MAX_UNITS); });
  if (gave_up_) return false;
  Unit& u = units_.emplace_back();
  u.own_dir = std::move(unit.dir);
  u.dir = &u.own_dir;
  u.id = unit.id;
  u.own_names = std::move(unit.names);
  u.names = &u.own_names;
  u.base = end_;
  end_ += u.names->size();
  if (units_.size() == 1) next_ = u.base;  // none before it to finish
  done_cv_.notify_all();                   // the caller may be waiting for it
  wake_workers();
  return true;
}

void Preparers::ahead_done() {
  std::lock_guard<std::mutex> lock(mu_);
  scouting_ = false;
  done_cv_.notify_all();
}

void Preparers::stop_scouting() {
  gave_up_ = true;
  scouting_ = false;
  ahead_cv_.notify_all();
}

void Preparers::give_up_ahead() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_scouting();
}

bool Preparers::ahead() {
  std::lock_guard<std::mutex> lock(mu_);
  return scouting_ || !units_.empty();
}

std::vector<PreparedFile> Preparers::abandon_ahead(std::unique_lock<std::mutex>& lock, bool keep_current) {
  stop_scouting();
  done_cv_.wait(lock, [&] { return busy_ == 0; });
  std::vector<PreparedFile> dropped;
  for (auto& [seq, p] : done_) dropped.push_back(std::move(p));
  done_.clear();
  held_ = 0;
  if (keep_current) {
    while (units_.size() > 1) units_.pop_back();
    end_ = cur_end_;
  } else {
    units_.clear();
    next_ = end_;
  }
  return dropped;
}

void Preparers::begin(const FileHandle& dir, const FileId* id, const std::vector<std::string>& names) {
  std::vector<PreparedFile> dropped;
  std::unique_lock<std::mutex> lock(mu_);
  if (id != nullptr && (scouting_ || !units_.empty())) {
    done_cv_.wait(lock, [&] { return !units_.empty() || !scouting_; });
    if (!units_.empty() && units_.front().id == *id && *units_.front().names == names) {
      const Unit& u = units_.front();
      in_dir_ = true;
      cur_base_ = taken_ = ready_from_ = u.base;
      cur_end_ = u.end();
      wake_workers();
      return;
    }
    // Not the directory queued for this turn: the tree changed under the
    // scout. Nothing it queued is used.
    dropped = abandon_ahead(lock, false);
  }
  Unit& u = units_.emplace_back();
  u.dir = &dir;
  u.id = id != nullptr ? *id : FileId{};
  u.names = &names;
  u.base = end_;
  end_ += names.size();
  if (units_.size() == 1) next_ = u.base;
  in_dir_ = true;
  cur_base_ = taken_ = ready_from_ = u.base;
  cur_end_ = u.end();
  wake_workers();
}

PreparedFile Preparers::take(std::size_t index) {
  const std::size_t seq = cur_base_ + index;
  // Taken from the caller's own queue while it lasts: every taking of the
  // lock, and every worker woken, costs more than a small file does.
  if (!ready_.empty() && ready_from_ == seq) {
    PreparedFile p = std::move(ready_.front());
    ready_.pop_front();
    ++ready_from_;
    return p;
  }
  std::unique_lock<std::mutex> lock(mu_);
  taken_ = seq;
  wake_workers();
  ahead_cv_.notify_all();
  wanted_ = seq;
  done_cv_.wait(lock, [&] { return done_.count(seq) != 0; });
  wanted_ = SIZE_MAX;
  ready_.clear();
  ready_from_ = seq + 1;
  PreparedFile p = std::move(done_[seq]);
  done_.erase(seq);
  if (p.temp.valid()) --held_;
  for (auto it = done_.begin(); it != done_.end() && it->first == ready_from_ + ready_.size() && it->first < cur_end_;
       it = done_.erase(it)) {
    if (it->second.temp.valid()) --held_;
    ready_.push_back(std::move(it->second));
  }
  wake_workers();
  return p;
}

void Preparers::pause() {
  std::vector<PreparedFile> dropped;
  {
    std::unique_lock<std::mutex> lock(mu_);
    paused_ = true;
    // The directories queued ahead hold descriptors the file may need.
    dropped = abandon_ahead(lock, true);
  }
  ready_.clear();
}

void Preparers::resume(std::size_t next) {
  std::lock_guard<std::mutex> lock(mu_);
  paused_ = false;
  next_ = taken_ = ready_from_ = cur_base_ + next;
  wake_workers();
}

void Preparers::end() {
  std::vector<PreparedFile> dropped;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!in_dir_) return;
    Unit& u = units_.front();
    // Nothing more of it is handed out; what is under way ends first.
    if (next_ < u.end()) next_ = u.end();
    done_cv_.wait(lock, [&] { return u.busy == 0; });
    for (auto it = done_.lower_bound(u.base); it != done_.end() && it->first < u.end(); it = done_.erase(it)) {
      if (it->second.temp.valid()) --held_;
      dropped.push_back(std::move(it->second));
    }
    units_.pop_front();
    in_dir_ = false;
    ahead_cv_.notify_all();
    wake_workers();
  }
  // Closed here, outside the lock: their temporary files had no name.
  ready_.clear();
}

void Preparers::work() {
  std::vector<PreparedFile> batch;
  PassBuffers buffers;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    Unit* unit = nullptr;
    std::size_t count = 0;
    const auto find_work = [&] {
      unit = nullptr;
      if (paused_ || next_ >= end_ || held_ + busy_ >= window_) return false;
      for (Unit& u : units_) {
        if (next_ >= u.end()) continue;
        if (next_ < u.base) next_ = u.base;
        unit = &u;
        break;
      }
      if (unit == nullptr) return false;
      // A few files at a time: every taking of the lock by many threads
      // costs more than a small file does.
      count = std::min({BATCH, unit->end() - next_, window_ - held_ - busy_});
      return count > 0;
    };
    while (!stop_ && !find_work()) {
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
    }
    if (stop_) return;
    const std::size_t first = next_;
    next_ += count;
    busy_ += count;
    ++unit->busy;
    const FileHandle& dir = *unit->dir;
    const std::vector<std::string>& names = *unit->names;
    const std::size_t base = unit->base;
    lock.unlock();
    batch.clear();
    for (std::size_t i = 0; i < count; ++i) batch.push_back(prepare_file(dir, names[first - base + i], r_, buffers));
    lock.lock();
    busy_ -= count;
    --unit->busy;
    for (std::size_t i = 0; i < count; ++i) {
      if (batch[i].temp.valid()) ++held_;
      done_.emplace(first + i, std::move(batch[i]));
    }
    const bool wanted_here = wanted_ >= first && wanted_ < first + count;
    // The caller waits for a file of this batch, or for the work to end.
    if (wanted_here || unit->busy == 0 || busy_ == 0) done_cv_.notify_all();
    batch.clear();
  }
}

}  // namespace kelvrep
