#pragma once

#include <cstddef>

#include "engine/pair_set.h"
#include "engine/replace_chunk.h"

namespace kelvrep {

// replace_chunk for a table: every pair of set replaced in input[0, n)
// into output in one scan, left to right and without overlap. At each
// place the longest search string that occurs there wins, and the scan
// goes on after it, so that no replacement is searched again. With word,
// of the strings that occur at a place the longest that stands alone
// there wins: a longer one glued to the next word does not hide a shorter
// one that ends at a word's end ("foo" in "foo bar" against "foo b" in
// "foo bz"), as the user of a table of words expects.
//
// Returns the number made; consumed is how much input was dealt with: the
// scan stops at the output limit, or at a candidate that may still grow
// into a longer string (or, with word, waits for the byte after it),
// whose bytes the caller presents again with more input. Unlike a single
// string, a table needs to know where the input ends also without word
// (place.input_ends): the bytes left at the end may hold a shorter string.
// output must hold CHUNK_SIZE bytes: a short replacement is stored as a
// whole vector, past the output it reports. With seen, each occurrence is
// told to it in order.
std::size_t replace_pairs_chunk(const unsigned char* input, unsigned char* output, std::size_t n, const PairSet& set,
                                std::size_t& consumed, std::size_t& out_len, ChunkPlace place = {},
                                OccurrenceObserver* seen = nullptr);

// Where replace_pairs_chunk would make its first replacement in
// input[0, n): there, or npos when it makes none, with stop where a
// candidate it cannot decide yet starts (n when there is none).
std::size_t first_pair_occurrence(const unsigned char* input, std::size_t n, const PairSet& set, ChunkPlace place,
                                  std::size_t& stop);

}  // namespace kelvrep
