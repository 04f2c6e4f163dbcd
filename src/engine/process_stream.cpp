#include "engine/process_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "engine/finder.h"
#include "engine/pair_scan.h"
#include "engine/pair_set.h"
#include "engine/replace_chunk.h"

namespace kelvrep {

namespace {

static_assert(IO_BLOCK % WRITE_UNIT == 0 && IO_BLOCK >= CHUNK_SIZE, "reads and writes are whole units");
static_assert(MAX_STRING < IO_BLOCK, "an unfinished candidate leaves room for more input");
static_assert(WRITE_UNIT % SAME_BLOCK == 0 && (PASS_OUT_BUFFER + WRITE_UNIT) / SAME_BLOCK + 1 < SameBlocks().size(),
              "a write ends at a block boundary and its blocks fit the marks");

// Tells the observer of a pass one scan step's input, in order: the bytes
// kept up to each occurrence, then the occurrence and what it became.
struct StepFeed final : OccurrenceObserver {
  PassObserver* to = nullptr;
  const unsigned char* base = nullptr;  // the step's input
  std::size_t told = 0;                 // how much of it is told

  void occurrence(std::size_t at, std::size_t m, const unsigned char* r, std::size_t k) override {
    if (at > told) to->kept(base + told, at - told);
    to->replaced(base + at, m, r, k);
    told = at + m;
  }
  void step_done(std::size_t consumed) {
    if (consumed > told) to->kept(base + told, consumed - told);
  }
};

// One pass's buffers and output side. Output is written in whole
// WRITE_UNITs once IO_BLOCK bytes have gathered (and all of it at the end,
// or when a live input has nothing more ready), so writes are large and
// fall on block boundaries of the output: a file system takes those much
// faster than pieces of pages. Below the gathered bytes there is always
// room for what one scan step makes.
//
// When every replacement is as long as what it replaces, the output has
// the input's offsets throughout; a sink that can take a block from the
// input itself is told which whole blocks of each write no occurrence
// changed, so that a file system that shares blocks shares them.
struct Pass {
  ByteSink* out;
  const Replacement& r;
  const Finder* finder;        // S, without a table
  const PairSet* pairs;        // the table, if any
  DeferredSink* deferred;      // not null while the sink is not made yet
  const unsigned char* inbuf;  // the block scanned: the read buffer, or part of a mapped input
  unsigned char* outbuf;       // PASS_OUT_BUFFER bytes
  std::size_t held = 0;        // bytes waiting in outbuf
  std::uint64_t passed = 0;    // input bytes passed unchanged before the first occurrence
  std::uint64_t out_pos = 0;   // the output offset of outbuf's first byte
  std::uint64_t changes = 0;
  bool track_same = false;   // the sink is told of the blocks no occurrence changed
  SameBlocks changed{};      // the blocks of outbuf, from the one out_pos is in, an occurrence changed
  int before = NO_BYTE;      // the input byte before inbuf, for the word test
  StepFeed* feed = nullptr;  // with an observer

  // The first k bytes of inbuf are dealt with.
  void done_with(std::size_t k) {
    if (k > 0) before = inbuf[k - 1];
  }

  // Writes the whole units that outbuf holds, or with all everything, and
  // keeps the rest at its front (of the buffer the sink gives back).
  PassError flush(bool all) {
    // Ends at a unit boundary of the output, also after a first occurrence
    // at any offset: a whole block is then all zeros or all the input's.
    const std::uint64_t end = (out_pos + held) / WRITE_UNIT * WRITE_UNIT;
    const std::size_t n = all ? held : end > out_pos ? static_cast<std::size_t>(end - out_pos) : 0;
    if (n == 0) return PassError::none;
    if (track_same) tell_same(n);
    if (all) {
      out->write(outbuf, n);
    } else {
      outbuf = out->hand_over(outbuf, n, held);
    }
    held -= n;
    if (track_same) changed >>= static_cast<std::size_t>((out_pos + n) / SAME_BLOCK - out_pos / SAME_BLOCK);
    out_pos += n;
    return out->failed() ? PassError::write : PassError::none;
  }

  // Tells the sink which whole blocks of the next n bytes of outbuf no
  // occurrence changed.
  void tell_same(std::size_t n) {
    SameBlocks same;
    const std::uint64_t first = out_pos / SAME_BLOCK;
    for (std::uint64_t b = (out_pos + SAME_BLOCK - 1) / SAME_BLOCK; (b + 1) * SAME_BLOCK <= out_pos + n; ++b) {
      const auto i = static_cast<std::size_t>(b - first);
      if (!changed[i]) same.set(i);
    }
    out->same_blocks(same);
  }

  // Marks the blocks where the n bytes of output at outbuf[at], made from
  // as many at in, differ from them. Only steps that replaced something
  // are compared: an occurrence whose replacement is the same bytes
  // changes nothing.
  void mark_changed(std::size_t at, const unsigned char* in, std::size_t n) {
    const std::uint64_t first = out_pos / SAME_BLOCK;
    for (std::size_t i = 0; i < n;) {
      const std::uint64_t off = out_pos + at + i;
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, SAME_BLOCK - off % SAME_BLOCK));
      const auto b = static_cast<std::size_t>(off / SAME_BLOCK - first);
      if (!changed[b] && std::memcmp(outbuf + at + i, in + i, len) != 0) changed.set(b);
      i += len;
    }
  }

  // After the sink is had: whether it is told of unchanged blocks.
  void start_output(std::uint64_t at) {
    out_pos = at;
    const bool same_lengths = pairs != nullptr ? pairs->same_lengths() : finder->size() == r.repl.size();
    track_same = same_lengths && out->takes_same();
  }

  // Up to the first occurrence nothing is copied: the input passes as it
  // is, and the sink, made at the first occurrence, starts with it.
  // Returns where the scan goes on (n: the first occurrence is not here;
  // then pending bytes may start one), or sets err.
  std::size_t before_first(std::size_t n, bool last, PassError& err) {
    std::size_t stop = 0;
    const std::size_t p = pairs != nullptr ? first_pair_occurrence(inbuf, n, *pairs, {before, last}, stop)
                                           : first_occurrence(inbuf, n, *finder, {before, last}, stop);
    passed += stop;
    done_with(stop);
    if (p == Finder::npos) return stop;
    // A beginning shorter than a block, all of it at hand (nothing passed
    // before this block), goes out with what follows: the system's copy
    // of it costs more calls than writing it, and shares no block.
    const std::uint64_t copied = passed == stop && passed < SAME_BLOCK ? 0 : passed;
    out = std::exchange(deferred, nullptr)->open(copied);
    if (out == nullptr) {
      err = PassError::deferred;
    } else {
      start_output(copied);
      if (copied == 0) {
        std::memcpy(outbuf, inbuf, passed);
        held = passed;
      }
    }
    return p;
  }

  // Scans inbuf[0, n) into outbuf, flushing as it fills; last: the input
  // ends there. Returns the position where an unfinished candidate starts
  // (n if none), or sets err.
  std::size_t scan(std::size_t n, bool last, PassError& err) {
    std::size_t start = 0;
    if (deferred != nullptr) {
      start = before_first(n, last, err);
      if (deferred != nullptr || err != PassError::none) return start;
    }
    while (start < n) {
      if (held >= IO_BLOCK && (err = flush(false)) != PassError::none) return start;
      std::size_t consumed = 0, out_len = 0;
      if (feed != nullptr) {
        feed->base = inbuf + start;
        feed->told = 0;
      }
      const std::size_t made = pairs != nullptr
                                   ? replace_pairs_chunk(inbuf + start, outbuf + held, n - start, *pairs, consumed,
                                                         out_len, {before, last}, feed)
                                   : replace_chunk(inbuf + start, outbuf + held, n - start, *finder, r.repl, consumed,
                                                   out_len, PASS_OUT_BUFFER - held, {before, last}, feed);
      changes += made;
      if (made > 0 && track_same) mark_changed(held, inbuf + start, out_len);
      if (feed != nullptr) feed->step_done(consumed);
      held += out_len;
      start += consumed;
      done_with(start);
      // A candidate running past the end of the input needs more of it.
      if (consumed == 0) break;
    }
    return start;
  }
};

}  // namespace

namespace {

// The output buffer starts half a page off the input buffer's alignment:
// copying between two addresses a multiple of 4096 apart makes loads wait
// for unrelated stores, which took three quarters of the time of a sparse
// scan.
constexpr std::size_t STAGGER = 2048;
constexpr std::size_t BUFFERS = IO_BLOCK + STAGGER + PASS_OUT_BUFFER;

}  // namespace

unsigned char* PassBuffers::get() {
  if (!mem_) mem_.reset(new (std::nothrow) unsigned char[BUFFERS]);
  return mem_.get();
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the pass is one loop, its state in locals
PassResult process_stream(ByteSource& in, ByteSink* out, const Replacement& r, DeferredSink* deferred,
                          PassBuffers* buffers, PassWatch* watch, PassObserver* seen) {
  // The caller's, kept from pass to pass; or made for this pass alone. (Not
  // thread_local: with MinGW's emulated thread storage, one with a
  // destructor may be freed before it is destroyed.)
  PassBuffers once;
  unsigned char* mem = (buffers != nullptr ? buffers : &once)->get();
  if (mem == nullptr) return {.error = PassError::no_memory, .reason = SysError::out_of_memory()};
  // A table is searched for as its set was built; S by a finder of its own.
  std::optional<Finder> finder;
  if (r.pairs == nullptr) finder.emplace(r.find, r.matching);
  Pass pass{.out = deferred != nullptr ? nullptr : out,
            .r = r,
            .finder = finder ? &*finder : nullptr,
            .pairs = r.pairs,
            .deferred = deferred,
            .inbuf = mem,
            .outbuf = mem + IO_BLOCK + STAGGER};
  if (pass.out != nullptr) pass.start_output(0);
  StepFeed feed;
  if (seen != nullptr && deferred == nullptr) {
    feed.to = seen;
    pass.feed = &feed;
  }
  const auto ended = [&pass, &in](PassError err) {
    // Nothing handed over is still being written once the pass is done;
    // output that failed to be written came before the bytes the read
    // failed on.
    if (pass.out != nullptr) {
      pass.out->settle();
      if (err == PassError::read && pass.out->failed()) err = PassError::write;
    }
    SysError reason;
    if (err == PassError::read) reason = in.error();
    if (err == PassError::write) {
      reason = pass.out->error();
      if (pass.out->read_failed()) err = PassError::read;
    }
    return PassResult{.error = err, .reason = reason, .changes = pass.changes};
  };

  // Input not dealt with yet (an unfinished candidate) starts the next
  // block, so every input is scanned front to back once.
  std::size_t pending = 0;
  std::uint64_t size = 0;
  if (const unsigned char* const base = in.mapped(size)) {
    // All of it is in memory already: it is scanned where it is, a block at
    // a time, an unfinished candidate starting the next block.
    for (std::uint64_t start = 0;;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(IO_BLOCK, size - start));
      pass.inbuf = base + start;
      PassError err = PassError::none;
      const std::size_t stop = pass.scan(n, start + n == size, err);
      if (in.failed()) return ended(PassError::read);
      if (err != PassError::none) return ended(err);
      if (watch != nullptr) watch->scanned(start + n == size ? n : stop, pass.changes);
      if (start + n == size) {
        pending = n - stop;
        pass.inbuf = base + start + stop;
        break;
      }
      start += stop;
      in.release(start);
    }
  } else {
    // Read into the input buffer (pass.inbuf), the unfinished candidate
    // moved to its front.
    for (;;) {
      const std::size_t got = in.read(mem + pending, IO_BLOCK - pending);
      const std::size_t n = pending + got;
      if (in.failed()) return ended(PassError::read);
      PassError err = PassError::none;
      const std::size_t stop = pass.scan(n, in.at_end(), err);
      if (watch != nullptr) watch->scanned(got, pass.changes);
      if (err != PassError::none) return ended(err);
      pending = n - stop;
      std::memmove(mem, mem + stop, pending);
      if (in.at_end()) break;
      // Nothing more is ready: what is done goes out before the wait. An
      // unfinished candidate stays, since the next bytes may complete it.
      if (in.idle() && pass.deferred == nullptr && (err = pass.flush(true)) != PassError::none) return ended(err);
    }
  }
  // At the end, a candidate shorter than S can never complete: its bytes
  // pass as they are. (With word, or a table, the last scan knew the input
  // ended and left none.)
  if (pass.deferred != nullptr) return ended(PassError::none);  // nothing changed, nothing written
  if (pending > 0) {
    if (PASS_OUT_BUFFER - pass.held < pending) {
      if (PassError err = pass.flush(false); err != PassError::none) return ended(err);
    }
    std::memcpy(pass.outbuf + pass.held, pass.inbuf, pending);
    pass.held += pending;
    if (pass.feed != nullptr) seen->kept(pass.inbuf, pending);
  }
  return ended(pass.flush(true));
}

}  // namespace kelvrep
