#include "platform/mapped_input.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/posix/layer.h"

namespace kelvrep {

namespace {

// The mappings being read, on any thread, for the handler of SIGBUS,
// which the system sends to the thread that touched a mapped page past
// the end of a file that shrank. A mapping that finds no free slot is not
// made: the file is read instead.
struct Live {
  std::atomic<unsigned char*> base{nullptr};
  std::atomic<std::size_t> size{0};
  std::atomic<bool> shrank{false};
  std::atomic<bool> taken{false};
};
constexpr std::size_t SLOTS = 64;
Live g_live[SLOTS];
std::size_t g_page = 4096;
static_assert(std::atomic<unsigned char*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "read in a signal handler");

void on_bus(int sig, siginfo_t* info, void*) {
  auto* const at = static_cast<unsigned char*>(info->si_addr);
  for (Live& live : g_live) {
    unsigned char* const base = live.base.load();
    const std::size_t size = live.size.load();
    if (base == nullptr || at < base || at >= base + size) continue;
    // Zeros in place of the lost pages, to the end of the mapping; the
    // read goes on and is reported as failed.
    const std::size_t off = static_cast<std::size_t>(at - base) & ~(g_page - 1);
    if (mmap(base + off, size - off, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
      live.shrank.store(true);
      return;
    }
    break;
  }
  // Not ours: what SIGBUS would have done.
  signal(sig, SIG_DFL);
  raise(sig);
}

bool install_handler() {
  static const bool installed = [] {
    g_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_bus;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    return sigaction(SIGBUS, &sa, nullptr) == 0;
  }();
  return installed;
}

// Whether reading the file open as fd through a mapping would give its
// holes pages of their own: a tmpfs does that on the first touch of a
// hole, and keeps them, where a read of it gives zeros and allocates
// nothing. Such a file is read instead, so that a scan takes no memory and
// no room of the file system.
bool mapping_fills_holes(int fd) {
#ifdef __linux__
  constexpr long TMPFS = 0x01021994;
  struct statfs fs;
  struct stat st;
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) return true;
  return static_cast<long>(fs.f_type) == TMPFS &&
         static_cast<std::uint64_t>(st.st_blocks) * 512u < static_cast<std::uint64_t>(st.st_size);
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

MappedInput::~MappedInput() {
  if (base_ == nullptr) return;
  Live& live = g_live[slot_];
  live.base.store(nullptr);
  live.size.store(0);
  munmap(base_, static_cast<std::size_t>(size_));
  live.taken.store(false);
}

bool MappedInput::map(const FileHandle& file, std::uint64_t size) {
  if (base_ != nullptr || size == 0 || size > SIZE_MAX || !install_handler()) return false;
  if (mapping_fills_holes(file.get())) return false;
  std::size_t slot = 0;
  for (bool expected = false; slot < SLOTS; ++slot, expected = false) {
    if (g_live[slot].taken.compare_exchange_strong(expected, true)) break;
  }
  if (slot == SLOTS) return false;
  void* p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file.get(), 0);
  if (p == MAP_FAILED) {
    g_live[slot].taken.store(false);
    return false;
  }
  base_ = static_cast<unsigned char*>(p);
  size_ = size;
  released_ = 0;
  slot_ = slot;
  Live& live = g_live[slot];
  live.shrank.store(false);
  live.size.store(static_cast<std::size_t>(size));
  live.base.store(base_);
  return true;
}

bool MappedInput::map_stream(NativeHandle h, std::uint64_t min_size) {
  struct stat st;
  if (fstat(h, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < min_size) return false;
  if (lseek(h, 0, SEEK_CUR) != 0) return false;  // partly read already
  FileHandle copy(posix::duplicate_descriptor(h));
  if (!copy.valid() || !map(copy, static_cast<std::uint64_t>(st.st_size))) return false;
  stream_ = h;
  return true;
}

void MappedInput::finish_stream() {
  if (stream_ != NO_HANDLE) (void)lseek(stream_, static_cast<off_t>(size_), SEEK_SET);
}

void MappedInput::release(std::uint64_t upto) {
  // Half a megabyte at a time: each call costs a system call.
  constexpr std::uint64_t STEP = std::uint64_t{1} << 19;
  const std::uint64_t to = upto / STEP * STEP;
  if (base_ == nullptr || to <= released_) return;
  (void)madvise(base_ + released_, static_cast<std::size_t>(to - released_), MADV_DONTNEED);
  released_ = to;
}

bool MappedInput::failed() const { return base_ != nullptr && g_live[slot_].shrank.load(); }

SysError MappedInput::error() const { return SysError(EIO); }

}  // namespace kelvrep
