#include "engine/process_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/replace_chunk.h"

namespace kelvrep {

namespace {

// Output of one candidate that does not fit the room left is made aside:
// at most max(|S|, |R|) bytes.
constexpr std::size_t ASIDE_SIZE = 2 * MAX_STRING;
static_assert(MAX_STRING + SCAN_OVERSHOOT <= ASIDE_SIZE,
              "one candidate's output, the longest S or R, and what the scan stores past it must fit aside");

// One pass's buffers and output side. The output buffer is written only
// when full (and at the end, or when a live input has nothing more ready),
// so writes are whole CHUNK_SIZE blocks on block boundaries of the output:
// a file system takes those much faster than pieces of pages.
struct Pass {
  ByteSink* out;
  const Replacement& r;
  DeferredSink* deferred;  // not null while the sink is not made yet
  unsigned char* inbuf;    // CHUNK_SIZE bytes each, both in one allocation
  unsigned char* outbuf;
  std::size_t held = 0;      // bytes waiting in outbuf
  std::uint64_t passed = 0;  // bytes dropped unwritten while waiting: the input's own
  std::uint64_t changes = 0;

  // Writes what outbuf holds. Before the sink is made that is a copy of the
  // input, and only counted.
  PassError flush() {
    if (held == 0) return PassError::none;
    if (deferred != nullptr) {
      passed += held;
    } else {
      out->write(outbuf, held);
      if (out->failed()) return PassError::write;
    }
    held = 0;
    return PassError::none;
  }

  // Makes the deferred sink at the first change: it starts with the input
  // that passed unchanged before what outbuf holds.
  PassError first_change() {
    out = std::exchange(deferred, nullptr)->open(passed);
    return out == nullptr ? PassError::deferred : PassError::none;
  }

  // Scans inbuf[0, n) into outbuf, flushing as it fills. Returns the
  // position where an unfinished candidate starts (n if none), or sets err.
  std::size_t scan(std::size_t n, PassError& err);
};

std::size_t Pass::scan(std::size_t n, PassError& err) {
  const std::size_t m = r.find.size();
  const std::size_t grow = std::max(r.repl.size(), m);
  std::size_t start = 0;
  while (start < n) {
    const std::size_t avail = n - start;
    const std::size_t room = CHUNK_SIZE - held;
    // Give the scan no more input than the room left can take: R no
    // longer than S never makes the output longer than the input.
    std::size_t slice = std::min(avail, room * m / grow);
    std::size_t consumed = 0, out_len = 0, count = 0;
    if (slice >= std::min(avail, m)) {
      count = replace_chunk(inbuf + start, outbuf + held, slice, r.find, r.repl, consumed, out_len, room);
      if (count > 0 && deferred != nullptr && (err = first_change()) != PassError::none) return start;
      held += out_len;
    } else {
      // Too little room for one candidate. Its output is made aside and
      // split around a flush, so that every write stays a whole block.
      unsigned char aside[ASIDE_SIZE];
      slice = std::min(avail, m);
      count = replace_chunk(inbuf + start, aside, slice, r.find, r.repl, consumed, out_len, sizeof aside);
      if (count > 0 && deferred != nullptr && (err = first_change()) != PassError::none) return start;
      const std::size_t first = std::min(out_len, room);
      std::memcpy(outbuf + held, aside, first);
      held += first;
      if (held == CHUNK_SIZE && (err = flush()) != PassError::none) return start;
      std::memcpy(outbuf + held, aside + first, out_len - first);
      held += out_len - first;
    }
    changes += count;
    start += consumed;
    if (held == CHUNK_SIZE && (err = flush()) != PassError::none) return start;
    // A candidate running past the end of the input needs more of it.
    if (consumed == 0 && slice == avail) break;
  }
  return start;
}

}  // namespace

PassResult process_stream(ByteSource& in, ByteSink* out, const Replacement& r, DeferredSink* deferred) {
  // The output buffer starts half a page off the input buffer's alignment:
  // copying between two addresses a multiple of 4096 apart makes loads wait
  // for unrelated stores, which took three quarters of the time of a
  // sparse scan.
  constexpr std::size_t STAGGER = 2048;
  std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * CHUNK_SIZE + STAGGER]);
  if (!buffers) return {PassError::no_memory, 0};
  Pass pass{deferred != nullptr ? nullptr : out, r, deferred, buffers.get(), buffers.get() + CHUNK_SIZE + STAGGER};
  const auto ended = [&pass](PassError err) { return PassResult{err, pass.changes}; };

  // Input not dealt with yet (an unfinished candidate) stays at the front of
  // inbuf for the next read, so every input is read front to back once.
  std::size_t pending = 0;
  for (;;) {
    const std::size_t n = pending + in.read(pass.inbuf + pending, CHUNK_SIZE - pending);
    if (in.failed()) return ended(PassError::read);
    PassError err = PassError::none;
    const std::size_t stop = pass.scan(n, err);
    if (err != PassError::none) return ended(err);
    pending = n - stop;
    std::memmove(pass.inbuf, pass.inbuf + stop, pending);
    if (in.at_end()) break;
    // Nothing more is ready: what is done goes out before the wait. An
    // unfinished candidate stays, since the next bytes may complete it.
    if (in.idle() && (err = pass.flush()) != PassError::none) return ended(err);
  }
  // At the end, a candidate shorter than S can never complete: its bytes
  // pass as they are.
  if (pending > 0) {
    if (CHUNK_SIZE - pass.held < pending) {
      if (PassError err = pass.flush(); err != PassError::none) return ended(err);
    }
    std::memcpy(pass.outbuf + pass.held, pass.inbuf, pending);
    pass.held += pending;
  }
  return ended(pass.flush());
}

}  // namespace kelvrep
