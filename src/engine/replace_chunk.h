#pragma once

#include <cstddef>
#include <string_view>

namespace kelvrep {

class Finder;

// Told of each occurrence at the moment the scan replaces it, by its
// offset in the chunk's input: what a diff needs to show exactly the
// occurrences the run replaces.
class OccurrenceObserver {
 public:
  virtual void occurrence(std::size_t at) = 0;

 protected:
  ~OccurrenceObserver() = default;
};

// A pass reads and gathers its output in IO_BLOCK bytes and writes whole
// WRITE_UNITs; one scan step takes input in slices whose output stays
// within CHUNK_SIZE.
constexpr std::size_t IO_BLOCK = std::size_t{256} * 1024;
constexpr std::size_t WRITE_UNIT = 4096;
constexpr std::size_t CHUNK_SIZE = 32768;
// Once the output of a chunk has passed this position no more input is
// taken; one step adds at most max(|R|, 1) bytes, so the output buffer holds
// any replacement of up to CHUNK_SIZE - OUTPUT_LIMIT bytes.
constexpr std::size_t OUTPUT_LIMIT = 31600;
constexpr std::size_t MAX_REPLACEMENT = CHUNK_SIZE - OUTPUT_LIMIT;
// The longest S or R the engine takes.
constexpr std::size_t MAX_STRING = MAX_REPLACEMENT;
// The vector scan stores whole vectors: up to this many bytes past the
// output it reports.
constexpr std::size_t SCAN_OVERSHOOT = 64;
static_assert(OUTPUT_LIMIT + MAX_STRING <= CHUNK_SIZE, "a step begun at the output limit ends inside the buffer");

// Replaces the occurrences of find in input[0..n) into output, left to
// right and without overlap. Returns the number made;
// consumed is how much input was dealt with: the scan stops early at the
// output limit, or at a candidate that runs past the end of the chunk, whose
// bytes the caller presents again at the start of the next one.
// find must not be empty; neither find nor repl may be longer than MAX_STRING.
// out_room is the size of output: CHUNK_SIZE holds any result; a smaller
// one must hold what these n bytes can become. The scan may store up to
// SCAN_OVERSHOOT bytes past out_len, within out_room. With seen, each
// occurrence is told to it in order.
std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n, const Finder& find,
                          std::string_view repl, std::size_t& consumed, std::size_t& out_len,
                          std::size_t out_room = CHUNK_SIZE, OccurrenceObserver* seen = nullptr);

// The same, working out what it needs of find on the spot.
std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n, std::string_view find,
                          std::string_view repl, std::size_t& consumed, std::size_t& out_len,
                          std::size_t out_room = CHUNK_SIZE);

}  // namespace kelvrep
