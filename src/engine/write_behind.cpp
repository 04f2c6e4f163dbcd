#include "engine/write_behind.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "engine/process_stream.h"
#include "platform/interrupt.h"

namespace kelvrep {

namespace {

// The spares sit at the same place in a page as the pass's own buffer, so
// that the scan's loads and stores fall as they were measured to fall best.
constexpr std::size_t PAGE = 4096;

}  // namespace

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_one();
  thread_.join();
}

bool WriteBehind::start(const unsigned char* like) {
  mem_.reset(new (std::nothrow) unsigned char[SPARES * (PASS_OUT_BUFFER + PAGE) + PAGE]);
  if (!mem_) return false;
  const auto page_offset = [](const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p) % PAGE; };
  unsigned char* p = mem_.get();
  p += (page_offset(like) + PAGE - page_offset(p)) % PAGE;
  for (std::size_t i = 0; i < SPARES; ++i, p += PASS_OUT_BUFFER + PAGE) free_.push_back(p);
  queue_.reserve(SPARES + 1);
  try {
    InterruptsBlocked blocked;
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    free_.clear();
    mem_.reset();
    return false;
  }
  return true;
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return !queue_.empty() || stop_; });
    if (queue_.empty()) return;
    const Block b = queue_.front();
    bool failed = failed_;
    lock.unlock();
    // After a failure nothing more is written: the output is lost anyway.
    if (!failed) {
      if (b.has_same) to_.same_blocks(b.same);
      to_.write(b.buf, b.n);
      failed = to_.failed();
    }
    lock.lock();
    failed_ = failed_ || failed;
    queue_.erase(queue_.begin());
    free_.push_back(b.buf);
    done_cv_.notify_all();
  }
}

unsigned char* WriteBehind::hand_over(unsigned char* buf, std::size_t n, std::size_t held) {
  if (!plain_ && !thread_.joinable()) plain_ = !start(buf);
  if (plain_) {
    if (std::exchange(has_same_, false)) to_.same_blocks(next_same_);
    return ByteSink::hand_over(buf, n, held);
  }
  unsigned char* next = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) {
      // The pass sees the failure and stops; its buffer stays its own.
      lock.unlock();
      std::memmove(buf, buf + n, held - n);
      return buf;
    }
    next = free_.back();
    free_.pop_back();
    queue_.push_back({buf, n, std::exchange(has_same_, false), next_same_});
  }
  work_cv_.notify_one();
  // The writer reads only the first n bytes.
  std::memcpy(next, buf + n, held - n);
  return next;
}

void WriteBehind::settle() {
  std::unique_lock<std::mutex> lock(mu_);
  done_cv_.wait(lock, [this] { return queue_.empty(); });
}

void WriteBehind::write(const unsigned char* buf, std::size_t n) {
  settle();
  std::lock_guard<std::mutex> lock(mu_);
  if (failed_) return;
  if (std::exchange(has_same_, false)) to_.same_blocks(next_same_);
  to_.write(buf, n);
  failed_ = to_.failed();
}

bool WriteBehind::failed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

}  // namespace kelvrep
