#include "platform/flush_ring.h"

#ifdef KELVREP_HAVE_LIBURING
#include <liburing.h>
#endif
#include <cerrno>

namespace kelvrep {

#ifdef KELVREP_HAVE_LIBURING

namespace {

class Ring final : public FlushRing {
 public:
  explicit Ring(io_uring ring) : ring_(ring) {}
  ~Ring() override { io_uring_queue_exit(&ring_); }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool submit(NativeHandle file, std::uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_fsync(sqe, file, IORING_FSYNC_DATASYNC);
    io_uring_sqe_set_data64(sqe, tag);
    return submitted(sqe);
  }
  bool wake(std::uint64_t tag) override {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) return false;
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, tag);
    return submitted(sqe);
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
    return true;
  }

 private:
  // A request the system did not take stays in the ring and would go with
  // the next one: it is made one that does nothing, since its caller does
  // the work itself now and the file may be closed before it went.
  bool submitted(io_uring_sqe* sqe) {
    int r;
    while ((r = io_uring_submit(&ring_)) == -EINTR) {
    }
    if (r >= 1) return true;
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data64(sqe, NOTHING);
    return false;
  }

  io_uring ring_;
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
