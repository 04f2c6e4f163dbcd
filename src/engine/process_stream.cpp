#include "engine/process_stream.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "engine/replace_chunk.h"
#include "platform/error_report.h"

namespace kelvrep {

namespace {

int read_failed(const InStream& in, RunState& state) {
  report_error(state.err, "Error reading input file", in.error_number());
  return in.error_number();
}

// One pass's buffers and output side. The output buffer is written only
// when full (and at the end), so writes are whole CHUNK_SIZE blocks on
// block boundaries of the output: a file system takes those much faster
// than pieces of pages.
struct Pass {
  InStream& in;
  OutStream& out;
  RunState& state;
  DeferredOutput* deferred;  // not null while the output is not made yet
  unsigned char* inbuf;   // CHUNK_SIZE bytes each, both in one allocation
  unsigned char* outbuf;
  std::size_t held = 0;      // bytes waiting in outbuf
  std::uint64_t passed = 0;  // bytes dropped unwritten while waiting: the input's own

  // Writes what outbuf holds. Before the output is made that is a copy of
  // the input, and only counted. 0, or the status to end the pass with.
  int flush() {
    if (held == 0) return 0;
    if (deferred != nullptr) {
      passed += held;
    } else {
      out.write(outbuf, held);
      if (out.error()) {
        report_error(state.err, "Error writing output file", out.error_number());
        return out.error_number();
      }
    }
    held = 0;
    return 0;
  }

  // Makes a deferred output at the first change: it starts with the input
  // that passed unchanged before what outbuf holds.
  int first_change() {
    DeferredOutput* d = std::exchange(deferred, nullptr);
    return d->open(passed, out);
  }

  // Scans inbuf[start, n) into outbuf, flushing as it fills. Returns the
  // position where an unfinished candidate starts (n if none), or sets rc.
  std::size_t scan(std::size_t n, int& rc);
};

std::size_t Pass::scan(std::size_t n, int& rc) {
  const std::size_t m = state.find.size();
  const std::size_t grow = std::max(state.repl.size(), m);
  std::size_t start = 0;
  while (start < n) {
    const std::size_t avail = n - start;
    const std::size_t room = CHUNK_SIZE - held;
    // Give the scan no more input than the room left can take: R no
    // longer than S never makes the output longer than the input.
    std::size_t slice = std::min(avail, room * m / grow);
    std::size_t consumed = 0, out_len = 0, count = 0;
    if (slice >= std::min(avail, m)) {
      count = replace_chunk(inbuf + start, outbuf + held, slice, state.find, state.repl,
                            consumed, out_len, room);
      if (count > 0 && deferred != nullptr && (rc = first_change()) != 0) return start;
      held += out_len;
    } else {
      // Too little room for one candidate. Its output (at most
      // max(|S|, |R|) bytes) is made aside and split around a flush, so
      // that every write stays a whole block.
      unsigned char aside[2 * MAX_REPLACEMENT];
      slice = std::min(avail, m);
      count = replace_chunk(inbuf + start, aside, slice, state.find, state.repl, consumed, out_len,
                            sizeof aside);
      if (count > 0 && deferred != nullptr && (rc = first_change()) != 0) return start;
      const std::size_t first = std::min(out_len, room);
      std::memcpy(outbuf + held, aside, first);
      held += first;
      if (held == CHUNK_SIZE && (rc = flush()) != 0) return start;
      std::memcpy(outbuf + held, aside + first, out_len - first);
      held += out_len - first;
    }
    state.file_changes += count;
    start += consumed;
    if (held == CHUNK_SIZE && (rc = flush()) != 0) return start;
    // A candidate running past the end of the input needs more of it.
    if (consumed == 0 && slice == avail) break;
  }
  return start;
}

}  // namespace

int process_stream(InStream& in, OutStream& out, RunState& state, DeferredOutput* deferred) {
  // The output buffer starts half a page off the input buffer's alignment:
  // copying between two addresses a multiple of 4096 apart makes loads wait
  // for unrelated stores, which took three quarters of the time of a
  // sparse scan.
  constexpr std::size_t STAGGER = 2048;
  std::unique_ptr<unsigned char[]> buffers(new (std::nothrow) unsigned char[2 * CHUNK_SIZE + STAGGER]);
  if (!buffers) {
    report_error(state.err, "Could not allocate the chunk buffers", ENOMEM);
    return 1;
  }
  Pass pass{in, out, state, deferred, buffers.get(), buffers.get() + CHUNK_SIZE + STAGGER};
  state.file_changes = 0;

  // Input not dealt with yet (an unfinished candidate) stays at the front of
  // inbuf for the next read, so every input is read front to back once.
  std::size_t pending = 0;
  for (;;) {
    const std::size_t n = pending + in.read(pass.inbuf + pending, CHUNK_SIZE - pending);
    if (in.error()) return read_failed(in, state);
    int rc = 0;
    const std::size_t stop = pass.scan(n, rc);
    if (rc != 0) return rc;
    pending = n - stop;
    std::memmove(pass.inbuf, pass.inbuf + stop, pending);
    if (in.eof()) break;
    // Nothing more is ready: what is done goes out before the wait. An
    // unfinished candidate stays, since the next bytes may complete it.
    if (in.went_idle() && (rc = pass.flush()) != 0) return rc;
  }
  // At the end, a candidate shorter than S can never complete: its bytes
  // pass as they are.
  if (pending > 0) {
    if (CHUNK_SIZE - pass.held < pending) {
      if (int rc = pass.flush(); rc != 0) return rc;
    }
    std::memcpy(pass.outbuf + pass.held, pass.inbuf, pending);
    pass.held += pending;
  }
  if (int rc = pass.flush(); rc != 0) return rc;

  if (!state.quiet_mode) std::fprintf(state.out, "\tChanged: %" PRIu64 "\n", state.file_changes);
  state.total_changes += state.file_changes;
  return 0;
}

}  // namespace kelvrep
