#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/byte_io.h"
#include "engine/replace_chunk.h"
#include "engine/replacement.h"

namespace kelvrep {

// How a pass ended.
enum class [[nodiscard]] PassError{
    none,
    read,       // reading the input failed: the source, or a sink's copy from it
    write,      // the sink failed
    no_memory,  // the buffers could not be had
    deferred,   // the deferred sink could not be made
};

struct [[nodiscard]] PassResult {
  PassError error = PassError::none;
  SysError reason;            // read and write: the failed side's; no_memory: out of memory
  std::uint64_t changes = 0;  // replacements made, also when the pass failed later
};

// Sees a pass's input front to back, every byte once: the bytes kept as
// they are, and each occurrence replaced (its bytes in the input). What a
// diff is made from.
class PassObserver {
 public:
  virtual void kept(const unsigned char* p, std::size_t n) = 0;
  // An occurrence, its n bytes at p, and the k bytes at r it became.
  virtual void replaced(const unsigned char* p, std::size_t n, const unsigned char* r, std::size_t k) = 0;

 protected:
  ~PassObserver() = default;
};

// The size of a pass's output buffer, and of those a sink hands back.
constexpr std::size_t PASS_OUT_BUFFER = IO_BLOCK + CHUNK_SIZE;

// The memory of a pass, made at the first and kept for the next: a fresh
// half megabyte for every small file would cost more than reading the file
// (the system maps and unmaps it each time). One per thread that runs
// passes.
class PassBuffers {
 public:
  // The buffers, or null when they cannot be had.
  unsigned char* get();

 private:
  std::unique_ptr<unsigned char[]> mem_;
};

// Copies in to out with every occurrence of r.find replaced by r.repl,
// chunk by chunk in constant memory. With deferred, out is ignored and the
// sink is made through it when the first occurrence is met; until then
// nothing is written. Prints nothing and opens or closes nothing. Without
// buffers, the pass makes its own. A watch is told of each block scanned.
// With seen, the pass tells it its input as it goes (not with deferred:
// every byte then goes through the scan).
PassResult process_stream(ByteSource& in, ByteSink* out, const Replacement& r, DeferredSink* deferred = nullptr,
                          PassBuffers* buffers = nullptr, PassWatch* watch = nullptr, PassObserver* seen = nullptr);

}  // namespace kelvrep
