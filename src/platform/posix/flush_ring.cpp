#include "platform/flush_ring.h"

#ifdef KELVREP_HAVE_LIBURING
#include <liburing.h>
#endif
#include <unistd.h>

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
    for (const auto& [tag, fd] : readers_) (void)close(fd);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool submit(NativeHandle file, std::uint64_t tag) override {
    // The system may let go of a request's file a moment after its
    // completion is seen. Were that the caller's own open, locked and for
    // writing, a program that takes the file right after its rename would
    // find it still locked or written to; a handle of the ring's own, for
    // reading only, holds nothing another program minds. Where there is
    // no /proc to open it by, the caller's is flushed, as it must be; where
    // it cannot be opened for reading, the caller flushes it itself. It is
    // opened before the ring is taken, which submissions take in turn.
    const int reader = posix::reopen_by_proc(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, false);
    if (reader < 0 && errno != ENOENT) return false;
    if (reader >= 0) {
      std::lock_guard<std::mutex> lock(readers_mu_);
      readers_.emplace(tag, reader);
    }
    if (ask([&](io_uring_sqe* sqe) { io_uring_prep_fsync(sqe, reader >= 0 ? reader : file, IORING_FSYNC_DATASYNC); },
            tag)) {
      return true;
    }
    let_go(tag);
    return false;
  }
  bool wake(std::uint64_t tag) override {
    return ask([](io_uring_sqe* sqe) { io_uring_prep_nop(sqe); }, tag);
  }
  bool next(std::uint64_t& tag, SysError& result) override {
    io_uring_cqe* cqe = nullptr;
    int r;
    while ((r = io_uring_wait_cqe(&ring_, &cqe)) == -EINTR) {
    }
    if (r < 0) return false;
    tag = io_uring_cqe_get_data64(cqe);
    result = cqe->res < 0 ? SysError(-cqe->res) : SysError();
    io_uring_cqe_seen(&ring_, cqe);
    let_go(tag);
    return true;
  }

 private:
  // Makes the request prepare says, told by tag, and hands it to the
  // system. One that the system did not take stays in the ring and would
  // go with the next one: it is made one that does nothing, since its
  // caller does the work itself now and the file may be closed before it
  // went.
  template <class Prepare>
  bool ask(Prepare prepare, std::uint64_t tag) {
    std::lock_guard<std::mutex> lock(submit_mu_);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    prepare(sqe);
    io_uring_sqe_set_data64(sqe, tag);
    int r;
    while ((r = io_uring_submit(&ring_)) == -EINTR) {
    }
    if (r >= 1) return true;
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, NOTHING);
    return false;
  }

  // Closes the handle the flush told by tag went through, if it had one.
  void let_go(std::uint64_t tag) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(readers_mu_);
      const auto it = readers_.find(tag);
      if (it == readers_.end()) return;
      fd = it->second;
      readers_.erase(it);
    }
    (void)close(fd);
  }

  io_uring ring_;
  std::mutex submit_mu_;   // one submission to the ring at a time
  std::mutex readers_mu_;  // submissions and completions come on two threads
  std::unordered_map<std::uint64_t, int> readers_;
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
