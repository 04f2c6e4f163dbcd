#include "files/input_source.h"

#include "engine/replace_chunk.h"
#include "files/tuning.h"

namespace kelvrep {

void InputSource::choose_for_file(const FileHandle& file, std::uint64_t size) {
  mapped_ = size >= tuning::MAP_FROM && map_.map(file, size);
  // Read ahead the more, where there is more than a read to come: for a
  // small file the advice costs a call and gains nothing.
  if (!mapped_ && size > IO_BLOCK) in_.advise_sequential();
  if (!mapped_) in_.expect_size(size);
}

void InputSource::choose_for_stream() {
  mapped_ = map_.map_stream(h_, tuning::MAP_FROM);
  // What has come through a live pipeline goes on before the next wait.
  if (!mapped_) in_.stop_when_idle();
}

void InputSource::finish_stream() {
  if (mapped_) map_.finish_stream();
}

ByteSource& InputSource::source() {
  if (mapped_) return mapped_source_;
  return read_;
}

}  // namespace kelvrep
