#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/preparer_limits.h"
#include "platform/interrupt.h"

namespace kelvrep {

// What the look-ahead did, for tests: a tree that nothing changes under
// drops nothing.
struct PreparerStats {
  std::size_t done = 0;           // jobs the workers finished
  std::size_t dropped = 0;        // finished jobs thrown away untaken
  std::size_t units_dropped = 0;  // units queued ahead and never begun
};

// Worker threads that do numbered jobs ahead of their turn, while one
// caller takes the results in that turn and does the rest itself. The jobs
// come in units: units a producer queues ahead of the caller (expect_ahead,
// add_ahead, ahead_done), in the order the caller takes them
// (next_ahead, begin_ahead), and the caller's own, begun in its turn before
// any queued. The job itself, work(unit,
// index, worker), is the caller's business; so is what a result means.
// A result that holds something scarce is heavy: the window bounds how
// many of those there are at once.
//
// The workers never see an interruption: they start with them held back,
// for the caller's thread to take. Where threads cannot be had, fewer
// workers run, down to none (workers() says how many); with none, nothing
// is done ahead and the caller must not take.
template <class Unit, class Result>
class Preparers {
 public:
  using Work = std::function<Result(const Unit& unit, std::size_t index, unsigned worker)>;
  using Heavy = std::function<bool(const Result&)>;

  Preparers(unsigned workers, PreparerLimits limits, Work work, Heavy heavy)
      : limits_(limits), work_(std::move(work)), heavy_(std::move(heavy)) {
    InterruptsBlocked blocked;
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this, i] { run(i); });
      } catch (const std::system_error&) {
        break;  // as many as the system gives
      }
    }
  }
  ~Preparers() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      stop_scouting();
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Preparers(const Preparers&) = delete;
  Preparers& operator=(const Preparers&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // The producer's side. expect_ahead() says units will be queued;
  // add_ahead() queues the next, of count jobs, waiting while as many
  // jobs or units are queued as the limits allow, and is false once the
  // caller has given the producer up; ahead_done() says no more will come.
  void expect_ahead() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!gave_up_) scouting_ = true;
  }
  bool add_ahead(Unit unit, std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    producer_waits_ = true;
    ahead_cv_.wait(
        lock, [&] { return gave_up_ || (end_ - taken_ < limits_.max_ahead && units_.size() < limits_.max_units); });
    producer_waits_ = false;
    if (gave_up_) return false;
    push_unit(std::move(unit), count);
    done_cv_.notify_all();  // the caller may be waiting for it
    wake_workers();
    return true;
  }
  void ahead_done() {
    std::lock_guard<std::mutex> lock(mu_);
    scouting_ = false;
    done_cv_.notify_all();
  }
  // The caller's side: no more units are wanted ahead, and those queued
  // and not begun are dropped.
  void give_up_ahead() {
    std::vector<Result> dropped;
    std::vector<Slot> units;
    std::unique_lock<std::mutex> lock(mu_);
    stop_scouting();
    if (in_unit_ || units_.empty()) return;
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    dropped = drop_done();
    stats_.units_dropped += units_.size();
    units.assign(std::make_move_iterator(units_.begin()), std::make_move_iterator(units_.end()));
    units_.clear();
    next_ = end_;
  }
  // Whether units are, or will be, queued ahead.
  bool ahead() {
    std::lock_guard<std::mutex> lock(mu_);
    return scouting_ || !units_.empty();
  }

  // The next unit queued ahead, as it was queued, once there is one, for
  // the caller to begin next (begin_ahead) or drop (skip_ahead); false
  // when none will come.
  bool next_ahead(Unit& unit) {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [&] { return !units_.empty() || !scouting_; });
    if (units_.empty()) return false;
    unit = units_.front().unit;
    return true;
  }
  // Starts the caller's turn on the unit next_ahead() gave.
  void begin_ahead() {
    std::lock_guard<std::mutex> lock(mu_);
    start_current(units_.front());
  }
  // Drops the unit next_ahead() gave, with whatever was done of it.
  void skip_ahead() {
    begin_ahead();
    end();
    std::lock_guard<std::mutex> lock(mu_);
    ++stats_.units_dropped;
  }
  // Starts the caller's turn on a unit of its own, of count jobs, before
  // any queued ahead. Whatever was done of those is dropped, so that
  // nothing held ahead stands in its way; they are done again after it.
  void begin(Unit own, std::size_t count) {
    std::vector<Result> dropped;
    std::unique_lock<std::mutex> lock(mu_);
    if (units_.empty()) {
      start_current(push_unit(std::move(own), count));
      return;
    }
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    dropped = drop_done();
    // Numbered afresh, from the end on: nothing done is kept by number.
    std::size_t base = end_;
    units_.push_front(Slot{std::move(own), 0, count, 0});
    for (Slot& u : units_) {
      u.base = base;
      base += u.count;
    }
    end_ = base;
    next_ = units_.front().base;
    start_current(units_.front());
  }
  // The result of job index of the current unit, once done.
  Result take(std::size_t index) {
    const std::size_t seq = cur_base_ + index;
    // Taken from the caller's own queue while it lasts: every taking of the
    // lock, and every worker woken, costs more than a small job does.
    if (!ready_.empty() && ready_from_ == seq) {
      Result r = std::move(ready_.front());
      ready_.pop_front();
      ++ready_from_;
      // The room made is told a few batches at a time, and the producer's
      // an eighth of its room at a time, so that the workers and the
      // producer fill it while the caller goes through its queue, not after.
      if (heavy_(r)) ++released_;
      if (released_ >= room_step() || seq >= taken_ + std::max<std::size_t>(1, limits_.max_ahead / 8)) {
        std::lock_guard<std::mutex> lock(mu_);
        made_room(seq);
      }
      return r;
    }
    std::unique_lock<std::mutex> lock(mu_);
    made_room(seq);
    wanted_ = seq;
    done_cv_.wait(lock, [&] { return done_.count(seq) != 0; });
    wanted_ = SIZE_MAX;
    ready_.clear();
    ready_from_ = seq + 1;
    Result r = std::move(done_[seq]);
    if (heavy_(r)) --held_;
    done_.erase(seq);
    // Those in a row after it come along; they count as held until taken.
    for (auto it = done_.begin(); it != done_.end() && it->first == ready_from_ + ready_.size() && it->first < cur_end_;
         it = done_.erase(it)) {
      ready_.push_back(std::move(it->second));
    }
    wake_workers();
    return r;
  }
  // Before the caller does job index itself: everything done after it,
  // in this unit and in those queued ahead, is dropped, so that nothing
  // held ahead stands in its way. The units queued ahead stay, and the
  // producer goes on: resume() goes on from the next job, and what was
  // dropped is done again.
  void pause() {
    std::vector<Result> dropped;
    {
      std::unique_lock<std::mutex> lock(mu_);
      paused_ = true;
      done_cv_.wait(lock, [&] { return busy_ == 0; });
      dropped = drop_done();
      stats_.dropped += ready_.size();
    }
    ready_.clear();
  }
  void resume(std::size_t next) {
    std::lock_guard<std::mutex> lock(mu_);
    paused_ = false;
    next_ = taken_ = ready_from_ = cur_base_ + next;
    wake_workers();
  }
  // Ends the current unit: what was done and not taken is dropped.
  void end() {
    std::vector<Result> dropped;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!in_unit_) return;
      Slot& u = units_.front();
      // Nothing more of it is handed out; what is under way ends first.
      if (next_ < u.end()) next_ = u.end();
      done_cv_.wait(lock, [&] { return u.busy == 0; });
      for (auto it = done_.lower_bound(u.base); it != done_.end() && it->first < u.end(); it = done_.erase(it)) {
        dropped.push_back(std::move(it->second));
      }
      for (const Result& r : dropped) held_ -= heavy_(r) ? 1U : 0U;
      for (const Result& r : ready_) held_ -= heavy_(r) ? 1U : 0U;
      held_ -= released_;
      released_ = 0;
      stats_.dropped += dropped.size() + ready_.size();
      units_.pop_front();
      in_unit_ = false;
      paused_ = false;  // a unit that ended in a pause: the next is worked on
      if (producer_waits_) ahead_cv_.notify_one();
      wake_workers();
    }
    // Let go of here, outside the lock.
    ready_.clear();
  }

  PreparerStats stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }

 private:
  struct Slot {
    Unit unit;
    std::size_t base = 0;   // the sequence number of its first job
    std::size_t count = 0;  // its jobs
    std::size_t busy = 0;   // batches of it under way
    std::size_t end() const { return base + count; }
  };

  Slot& push_unit(Unit unit, std::size_t count) {
    Slot& u = units_.emplace_back(Slot{std::move(unit), end_, count, 0});
    end_ += count;
    if (units_.size() == 1) next_ = u.base;  // none before it to finish
    return u;
  }
  void start_current(const Slot& u) {
    in_unit_ = true;
    cur_base_ = taken_ = ready_from_ = u.base;
    cur_end_ = u.end();
    wake_workers();
  }
  void stop_scouting() {
    gave_up_ = true;
    scouting_ = false;
    ahead_cv_.notify_all();
  }
  // Drops every finished job, the caller's own queue's too (which it
  // clears). The caller holds the lock, with no job under way, and lets go
  // of what it returns without it.
  std::vector<Result> drop_done() {
    std::vector<Result> dropped;
    for (auto& [seq, r] : done_) dropped.push_back(std::move(r));
    done_.clear();
    held_ = 0;
    released_ = 0;
    stats_.dropped += dropped.size();
    return dropped;
  }
  // The caller's side, under the lock: its turn is seq, and what it took
  // from its own queue since it last said so is room for the workers.
  void made_room(std::size_t seq) {
    held_ -= released_;
    released_ = 0;
    taken_ = seq;
    // The producer is woken once a quarter of its room is free, not for
    // every job taken: waking a thread costs more than a small job does.
    if (producer_waits_ && units_.size() < limits_.max_units &&
        end_ - taken_ <= limits_.max_ahead - limits_.max_ahead / 4) {
      ahead_cv_.notify_one();
    }
    wake_workers();
  }
  // The policy, apart from the mechanism around it: how many jobs a worker
  // takes at a time (enough), how much room the caller makes before it
  // tells the workers (room_step), when jobs may be handed out
  // (free_to_take) and whom to wake (wake_workers); the numbers come from
  // PreparerLimits. Everything else keeps the order and the counts.
  //
  // A batch, or less where the window is small.
  std::size_t enough() const { return std::max<std::size_t>(1, std::min(limits_.batch, limits_.window / 4)); }
  // How much room the caller makes before it tells it: a few batches, or a
  // quarter of the window where that is less. Each telling may wake a
  // worker, which costs the caller more than a few small jobs do.
  std::size_t room_step() const { return std::max(enough(), std::min(limits_.window / 4, 4 * limits_.batch)); }
  // How many jobs may be handed out now: none while the window has room for
  // less than enough of them, unless that is all there is left. A worker
  // that took one job at a time would be woken, and take the lock, for
  // each. A caller that waits for a job nobody has taken holds nothing,
  // and nothing is under way before it: the whole window is free then.
  std::size_t free_to_take() const {
    if (paused_ || next_ >= end_ || held_ + busy_ >= limits_.window) return 0;
    const std::size_t left = end_ - next_;
    const std::size_t room = std::min(left, limits_.window - held_ - busy_);
    if (room < enough() && room < left) return 0;
    return room;
  }
  void wake_workers() {
    if (idle_ <= waking_) return;
    // One at a time: a worker that takes a batch wakes the next, so that
    // the caller, whose time every file waits on, wakes one at most.
    if (waking_ > 0 || free_to_take() == 0) return;
    ++waking_;
    work_cv_.notify_one();
  }
  void run(unsigned worker) {
    std::vector<Result> batch;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      Slot* unit = nullptr;
      std::size_t count = 0;
      const auto find_work = [&] {
        unit = nullptr;
        const std::size_t free = free_to_take();
        if (free == 0) return false;
        for (Slot& u : units_) {
          if (next_ >= u.end()) continue;
          if (next_ < u.base) next_ = u.base;
          unit = &u;
          break;
        }
        if (unit == nullptr) return false;
        // A few jobs at a time: every taking of the lock by many threads
        // costs more than a small job does.
        count = std::min({limits_.batch, unit->end() - next_, free});
        return count > 0;
      };
      while (!stop_ && !find_work()) {
        ++idle_;
        work_cv_.wait(lock);
        --idle_;
        if (waking_ > 0) --waking_;
      }
      if (stop_) return;
      const std::size_t first = next_;
      next_ += count;
      busy_ += count;
      ++unit->busy;
      wake_workers();
      lock.unlock();
      batch.clear();
      for (std::size_t i = 0; i < count; ++i) batch.push_back(work_(unit->unit, first - unit->base + i, worker));
      lock.lock();
      busy_ -= count;
      --unit->busy;
      stats_.done += count;
      for (std::size_t i = 0; i < count; ++i) {
        if (heavy_(batch[i])) ++held_;
        done_.emplace(first + i, std::move(batch[i]));
      }
      const bool wanted_here = wanted_ >= first && wanted_ < first + count;
      // The caller waits for a job of this batch, or for the work to end.
      if (wanted_here || unit->busy == 0 || busy_ == 0) done_cv_.notify_all();
      batch.clear();
    }
  }

  // Set once, before the threads start, and only read after.
  const PreparerLimits limits_;
  const Work work_;
  const Heavy heavy_;

  // Guarded by mu_: everything below up to ready_, whoever reads or
  // writes it (workers, producer and caller alike).
  std::mutex mu_;
  std::condition_variable work_cv_;   // workers wait here for a job
  std::condition_variable done_cv_;   // the caller waits here for its job
  std::condition_variable ahead_cv_;  // the producer waits here for room
  bool producer_waits_ = false;       // the producer waits for room
  std::size_t idle_ = 0;              // workers waiting for work
  std::size_t waking_ = 0;            // of those, the ones woken that have not yet looked for it
  std::size_t wanted_ = SIZE_MAX;     // the sequence number the caller waits for
  std::deque<Slot> units_;            // the current unit first, when there is one
  bool in_unit_ = false;
  bool scouting_ = false;  // a producer queues units
  bool gave_up_ = false;   // the producer is not wanted any more
  bool paused_ = false;
  bool stop_ = false;
  std::size_t end_ = 0;    // the sequence number after the last unit's jobs
  std::size_t next_ = 0;   // the next sequence number to hand out
  std::size_t taken_ = 0;  // the caller's turn
  std::size_t cur_base_ = 0;
  std::size_t cur_end_ = 0;
  std::size_t busy_ = 0;  // jobs under way
  std::size_t held_ = 0;  // heavy results done and not taken, the caller's queue included
  std::map<std::size_t, Result> done_;
  PreparerStats stats_;

  // The caller's alone, read and written without the lock: results in a
  // row from ready_from_ on, taken out of done_ at once, and the heavy ones
  // taken from them since held_ was last told (made_room, under the lock,
  // hands released_ over).
  std::deque<Result> ready_;
  std::size_t ready_from_ = 0;
  std::size_t released_ = 0;

  std::vector<std::thread> threads_;
};

}  // namespace kelvrep
