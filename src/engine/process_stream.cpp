#include "engine/process_stream.h"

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

  // Bytes of an unfinished candidate held at the front of inbuf, for an
  // input that cannot move back.
  std::size_t pending = 0;
  // Bytes passed on unchanged while a deferred output is not made yet.
  std::uint64_t unchanged = 0;
  while (!in.eof() || pending > 0) {
    const std::size_t n = pending + in.read(inbuf.get() + pending, CHUNK_SIZE - pending);
    pending = 0;
    if (in.error()) return read_failed(in, state);
    if (n == 0) continue;

    std::size_t consumed = 0, out_len = 0;
    const std::size_t count =
        replace_chunk(inbuf.get(), outbuf.get(), n, state.find, state.repl, consumed, out_len);
    state.file_changes += count;
    bool last = false;
    if (consumed == 0) {
      // A candidate shorter than S at the very end: it can never complete.
      std::memcpy(outbuf.get(), inbuf.get(), n);
      out_len = n;
      last = true;
    } else if (consumed != n) {
      const std::size_t rest = n - consumed;
      if (in.seekable()) {
        // A failed seek would leave those bytes unread; stop here instead.
        if (!in.seek_back(rest)) return read_failed(in, state);
      } else {
        std::memmove(inbuf.get(), inbuf.get() + consumed, rest);
        pending = rest;
      }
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
