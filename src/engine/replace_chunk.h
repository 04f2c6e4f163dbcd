#pragma once

#include <cstddef>
#include <string_view>

#include "engine/finder.h"

namespace kelvrep {

// Told of each occurrence at the moment the scan replaces it, by its
// offset in the chunk's input: what a diff needs to show exactly the
// occurrences the run replaces.
class OccurrenceObserver {
 public:
  // m: the occurrence's length; r: the k bytes put in for it.
  virtual void occurrence(std::size_t at, std::size_t m, const unsigned char* r, std::size_t k) = 0;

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

// Where a chunk lies in its input, for the word test: the input byte just
// before it (NO_BYTE at the input's start), and whether the input ends
// with it. Until then a candidate that ends with the chunk waits for the
// byte after it, as one running past the end does.
struct ChunkPlace {
  int before = NO_BYTE;
  bool input_ends = false;
};

// Replaces the occurrences of find in input[0..n) into output, left to
// right and without overlap, matched as find.matching() says (a candidate
// that does not stand alone as a word hides none that starts inside it;
// with keep_case, repl takes the case of each occurrence). Returns the
// number made;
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
                          std::size_t out_room = CHUNK_SIZE, ChunkPlace place = {}, OccurrenceObserver* seen = nullptr);

// The same, working out what it needs of find on the spot.
std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n, std::string_view find,
                          std::string_view repl, std::size_t& consumed, std::size_t& out_len,
                          std::size_t out_room = CHUNK_SIZE, ChunkPlace place = {}, Matching how = {});

// Where replace_chunk would make its first replacement in input[0, n):
// there, or npos when it makes none, with stop where a candidate it cannot
// decide yet starts (n when there is none).
std::size_t first_occurrence(const unsigned char* input, std::size_t n, const Finder& find, ChunkPlace place,
                             std::size_t& stop);

// The case an occurrence gives R with keep_case: all its letters upper
// case (two or more), only its first (one or more), or as written.
enum class CaseForm { as_written, first_upper, all_upper };
CaseForm case_form(const unsigned char* occurrence, std::size_t m);
// R in that form: its first letter, or all of them, in upper case.
void put_in_case(unsigned char* r, std::size_t k, CaseForm form);

}  // namespace kelvrep
