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

constexpr std::uint64_t PAGE = 4096;

int read_failed(const InStream& in, RunState& state) {
  report_error(state.err, "Error reading input file", in.error_number());
  return in.error_number();
}

int write_failed(const OutStream& out, RunState& state) {
  report_error(state.err, "Error writing output file", out.error_number());
  return out.error_number();
}

}  // namespace

int process_stream(InStream& in, OutStream& out, RunState& state, DeferredOutput* deferred) {
  std::unique_ptr<unsigned char[]> inbuf(new (std::nothrow) unsigned char[CHUNK_SIZE]);
  std::unique_ptr<unsigned char[]> outbuf(new (std::nothrow) unsigned char[CHUNK_SIZE]);
  if (!inbuf || !outbuf) {
    report_error(state.err, "Could not allocate the chunk buffers", ENOMEM);
    return 1;
  }
  state.file_changes = 0;

  // Bytes held at the front of inbuf for the next chunk, and the position
  // in the input of inbuf[0].
  std::size_t pending = 0;
  std::uint64_t position = 0;
  // Bytes passed on unchanged while a deferred output is not made yet.
  std::uint64_t unchanged = 0;
  while (!in.eof() || pending > 0) {
    const std::size_t n = pending + in.read(inbuf.get() + pending, CHUNK_SIZE - pending);
    pending = 0;
    if (in.error()) return read_failed(in, state);
    if (n == 0) continue;

    // Before the end, the scan gets input up to a page boundary of the
    // input and below the output limit. Every read then starts on a page,
    // and so does every write while the output keeps pace with the input
    // (no occurrence yet, or R as long as S): a file system writes whole
    // pages much faster than pieces of them. The result is the same
    // wherever a chunk ends.
    std::size_t scan = n;
    if (!in.eof()) {
      scan = std::min(n, static_cast<std::size_t>(((position + OUTPUT_LIMIT) & ~std::uint64_t{PAGE - 1}) - position));
    }
    std::size_t consumed = 0, out_len = 0;
    const std::size_t count =
        replace_chunk(inbuf.get(), outbuf.get(), scan, state.find, state.repl, consumed, out_len);
    position += consumed;
    state.file_changes += count;
    bool last = false;
    if (consumed == 0) {
      // A candidate shorter than S at the very end: it can never complete.
      std::memcpy(outbuf.get(), inbuf.get(), n);
      out_len = n;
      last = true;
    } else if (consumed != n) {
      // What the chunk left (an unfinished candidate, or what lay past the
      // output limit) goes first into the next one. Kept in the buffer
      // rather than read again, so every input is read front to back once.
      pending = n - consumed;
      std::memmove(inbuf.get(), inbuf.get() + consumed, pending);
    }
    if (deferred != nullptr) {
      if (count == 0) {
        unchanged += out_len;  // the output of this chunk is its input
        if (last) break;
        continue;
      }
      if (int rc = deferred->open(unchanged, out); rc != 0) return rc;
      deferred = nullptr;
    }
    out.write(outbuf.get(), out_len);
    if (out.error()) return write_failed(out, state);
    if (last) break;
  }

  if (!state.quiet_mode) std::fprintf(state.out, "\tChanged: %" PRIu64 "\n", state.file_changes);
  state.total_changes += state.file_changes;
  return 0;
}

}  // namespace kelvrep
