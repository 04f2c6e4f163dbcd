#include "platform/flush_ring.h"

#ifdef KELVREP_HAVE_LIBURING
#include <liburing.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/posix/layer.h"

namespace kelvrep {

#ifdef KELVREP_HAVE_LIBURING

namespace {

class Ring final : public FlushRing {
 public:
  explicit Ring(io_uring ring) : ring_(ring) {}
  ~Ring() override {
    io_uring_queue_exit(&ring_);
    for (const auto& [tag, via] : via_) {
      if (via.own) (void)close(via.fd);
    }
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool ready(NativeHandle file, std::uint64_t tag) override {
    // The system may let go of a request's file a moment after its
    // completion is seen. Were that the caller's own open, locked and for
    // writing, a program that takes the file right after its rename would
    // find it still locked or written to; a handle of the ring's own, for
    // reading only, holds nothing another program minds. Where there is
    // no /proc to open it by, the caller's is flushed, as it must be; where
    // it cannot be opened for reading, the caller flushes it itself.
    const int reader = posix::reopen_by_proc(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, false);
    if (reader < 0 && errno != ENOENT) return false;
    std::lock_guard<std::mutex> lock(readers_mu_);
    via_.emplace(tag, Via{.fd = reader >= 0 ? reader : file, .own = reader >= 0});
    return true;
  }
  std::size_t send(const std::uint64_t* tags, std::size_t n) override {
    std::size_t taken = 0;
    {
      std::lock_guard<std::mutex> lock(submit_mu_);
      while (taken < n) {
        const std::size_t want = std::min(n - taken, MAX_SEND);
        const std::size_t took = submit_some(tags + taken, want);
        taken += took;
        if (took < want) break;
      }
    }
    for (std::size_t i = taken; i < n; ++i) let_go(tags[i]);
    return taken;
  }
  bool wake(std::uint64_t tag) override {
    std::lock_guard<std::mutex> lock(submit_mu_);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, tag);
    return push(1, &sqe) == 1;
  }
  bool next(std::uint64_t& tag, SysError& result) override {
    io_uring_cqe* cqe = nullptr;
    int r;
    // A wait with a time limit that takes no request of the ring's, which
    // others submit to meanwhile, needs the system's argument for it.
    __kernel_timespec limit{.tv_sec = 0, .tv_nsec = 200000000};
    do {
      r = (ring_.features & IORING_FEAT_EXT_ARG) != 0 ? io_uring_wait_cqe_timeout(&ring_, &cqe, &limit)
                                                      : io_uring_wait_cqe(&ring_, &cqe);
    } while (r == -EINTR);
    if (r == -ETIME) {
      tag = NOTHING;
      result = {};
      return true;
    }
    if (r < 0) return false;
    tag = io_uring_cqe_get_data64(cqe);
    result = cqe->res < 0 ? SysError(-cqe->res) : SysError();
    io_uring_cqe_seen(&ring_, cqe);
    let_go(tag);
    return true;
  }

 private:
  // The handle a flush made ready goes through.
  struct Via {
    int fd;
    bool own;  // the ring's, closed once the flush is done
  };
  // Requests handed over in one submission at most.
  static constexpr std::size_t MAX_SEND = 64;

  // Hands n (at most MAX_SEND) flushes made ready to the system in one
  // call, with submit_mu_ held; how many of them, from the first, it took.
  std::size_t submit_some(const std::uint64_t* tags, std::size_t n) {
    io_uring_sqe* sqes[MAX_SEND];
    std::size_t made = 0;
    for (; made < n; ++made) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (sqe == nullptr) break;
      io_uring_prep_fsync(sqe, handle_of(tags[made]), IORING_FSYNC_DATASYNC);
      io_uring_sqe_set_data64(sqe, tags[made]);
      sqes[made] = sqe;
    }
    return push(made, sqes);
  }

  // Submits what is in the ring, of which the last made requests are
  // sqes, with submit_mu_ held; how many of those, from the first, the
  // system took. The count it gives includes the requests left behind
  // by a submission before, which go first; what it did not take of
  // these is made a request that does nothing, since its caller does the
  // work itself now and the file may be closed before it goes, and is
  // left behind in its turn.
  std::size_t push(std::size_t made, io_uring_sqe* const* sqes) {
    int r = 0;
    while (made + left_ > 0 && (r = io_uring_submit(&ring_)) == -EINTR) {
    }
    const std::size_t went = r > 0 ? static_cast<std::size_t>(r) : 0;
    const std::size_t taken = std::min(made, went > left_ ? went - left_ : 0);
    left_ -= std::min(went, left_);
    for (std::size_t i = taken; i < made; ++i) {
      io_uring_prep_nop(sqes[i]);
      io_uring_sqe_set_data64(sqes[i], NOTHING);
    }
    left_ += made - taken;
    return taken;
  }

  int handle_of(std::uint64_t tag) {
    std::lock_guard<std::mutex> lock(readers_mu_);
    return via_.at(tag).fd;
  }

  // Forgets the flush told by tag, closing the handle of the ring's own
  // it went through, if it had one.
  void let_go(std::uint64_t tag) {
    Via via{.fd = -1, .own = false};
    {
      std::lock_guard<std::mutex> lock(readers_mu_);
      const auto it = via_.find(tag);
      if (it == via_.end()) return;
      via = it->second;
      via_.erase(it);
    }
    if (via.own) (void)close(via.fd);
  }

  io_uring ring_;
  std::mutex submit_mu_;   // one submission to the ring at a time
  std::size_t left_ = 0;   // requests left behind by a submission, going with the next
  std::mutex readers_mu_;  // submissions and completions come on two threads
  std::unordered_map<std::uint64_t, Via> via_;
};

}  // namespace

std::unique_ptr<FlushRing> FlushRing::open(unsigned depth) {
  io_uring ring;
  // Room for twice as many completions as submissions, and a wake besides.
  if (io_uring_queue_init(depth, &ring, 0) != 0) return nullptr;
  return std::make_unique<Ring>(ring);
}

#else

std::unique_ptr<FlushRing> FlushRing::open(unsigned) { return nullptr; }

#endif

}  // namespace kelvrep
