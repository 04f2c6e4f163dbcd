#include "files/report_buffer.h"

#include "platform/interrupt.h"
#include "platform/std_streams.h"

namespace kelvrep {

namespace {

// Written out once this much is gathered: a write of this size costs
// little more than one of a line.
constexpr std::size_t GATHERED = std::size_t{64} << 10;

}  // namespace

ReportBuffer::ReportBuffer(std::FILE* out, bool gather) : out_(out), gather_(gather) {
  if (!gather_) return;
  bytes_.reserve(GATHERED);
  // What went before (the banner) goes first, on its own.
  if (SysError err = flush_stream(out_)) error_ = err;
}

ReportBuffer::~ReportBuffer() {
  write_out();
  const InterruptsHeld held;
  set_interrupt_output(nullptr, nullptr, 0);
}

void ReportBuffer::add(std::string_view line) {
  used_ = true;
  if (!gather_) {
    std::fwrite(line.data(), 1, line.size(), out_);
    return;
  }
  const InterruptsHeld held;
  if (!bytes_.empty() && bytes_.size() + line.size() > GATHERED) write_held();
  if (line.size() >= GATHERED) {
    // A line this long (a diff's) goes as it is, not copied.
    if (SysError err = write_stream(out_, line); err && !error_) error_ = err;
    return;
  }
  bytes_.append(line);
  set_interrupt_output(out_, bytes_.data(), bytes_.size());
  if (bytes_.size() >= GATHERED) write_held();
}

void ReportBuffer::write_out() {
  if (!gather_ || bytes_.empty()) return;
  const InterruptsHeld held;
  write_held();
}

void ReportBuffer::write_held() {
  if (SysError err = write_stream(out_, bytes_); err && !error_) error_ = err;
  bytes_.clear();
  set_interrupt_output(out_, bytes_.data(), 0);
}

}  // namespace kelvrep
