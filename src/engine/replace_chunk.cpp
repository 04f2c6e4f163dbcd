#include "engine/replace_chunk.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/finder.h"

#include "engine/vector_scan.h"

namespace kelvrep {

namespace {

// The scan's position, shared by its fast and its plain part.
struct Scan {
  const unsigned char* in;
  unsigned char* out;
  std::size_t n;
  const Finder& f;
  const unsigned char* s;
  std::size_t m;
  const unsigned char* r;
  std::size_t k;
  OccurrenceObserver* seen = nullptr;  // told of each occurrence replaced
  std::size_t i = 0, o = 0, count = 0;
  // What the filters may still spend in this call, over both scans.
  Finder::Budget budget{0};
  ChunkPlace place{};
  // With keep_case: R with its first letter, and with all, in upper case.
  const unsigned char* r_first = nullptr;
  const unsigned char* r_all = nullptr;
};

// How a scan matches, fixed for the whole of it so that the plain scan
// carries no test of an option: letters of either case, whole words only,
// R in each occurrence's case.
template <bool FoldCase, bool WholeWord, bool KeepCase>
struct Mode {
  static constexpr bool FOLD = FoldCase;
  static constexpr bool WORD = WholeWord;
  static constexpr bool KEEP = KeepCase;
};
using PlainMode = Mode<false, false, false>;

// Whether S occurs at p and, with word, stands alone there.
template <typename M>
bool occurs_here(const Scan& sc, std::size_t p) {
  if constexpr (M::FOLD) {
    if (!sc.f.occurs_at(sc.in + p)) return false;
  } else {
    if (std::memcmp(sc.in + p, sc.s, sc.m) != 0) return false;
  }
  return !M::WORD || sc.f.stands_alone(sc.in, p, {sc.place.before, sc.n});
}

// R as it goes in for the occurrence at p.
template <typename M>
const unsigned char* repl_for(const Scan& sc, std::size_t p) {
  if constexpr (M::KEEP) {
    switch (case_form(sc.in + p, sc.m)) {
      case CaseForm::first_upper: return sc.r_first;
      case CaseForm::all_upper: return sc.r_all;
      case CaseForm::as_written: break;
    }
  }
  (void)p;
  return sc.r;
}

// The last place an occurrence may start and be decided now: with word,
// one that ends with the chunk waits for the byte after it unless the
// input ends there. npos where none fits.
std::size_t last_decided(std::size_t n, std::size_t m, bool word, bool input_ends) {
  const std::size_t need = word && !input_ends ? m + 1 : m;
  return n >= need ? n - need : Finder::npos;
}

#if defined(KELVREP_VECTOR_SCAN)
constexpr std::size_t VECTOR = 16;  // bytes tested at once
// The filter's blocks: four vectors, so that a block without a candidate
// is rare enough in dense input to be predicted, and a candidate's literal
// bytes are copied by four stores whatever their number.
constexpr std::size_t BLOCK = 4 * VECTOR;
static_assert(BLOCK <= SCAN_OVERSHOOT, "a block stores at most a block past its output");

// Where the blocks may run: every candidate lies wholly inside the input
// and its output well below the output limit, so the steps taken are
// exactly the plain scan's.
struct BlockBounds {
  std::size_t last_block;  // the last block start
  std::size_t o_max;       // no block starts its output past this
};

bool block_bounds(const Scan& sc, std::size_t out_room, std::size_t width, BlockBounds& b, bool word = false) {
  // A block reads width bytes at the two filter offsets, its candidates
  // reach m bytes from anywhere in it (and one more, for the word test),
  // and its literal runs width bytes from anywhere in it: all inside the
  // input.
  const std::size_t reach = std::max({sc.f.far_offset() + width, sc.m + width - 1 + (word ? 1 : 0), 2 * width});
  if (sc.n < reach) return false;
  // Room for a block's literal bytes and one replacement, stored whole
  // vectors at a time.
  const std::size_t out_end = std::min(OUTPUT_LIMIT + 1, out_room);
  const std::size_t margin = 2 * width + 2 * VECTOR + sc.k;
  if (out_end < margin) return false;
  b = {.last_block = sc.n - reach, .o_max = out_end - margin};
  return true;
}

// One byte for another: every step writes one byte, so a block is a blend
// of the input and the replacement. Matches are counted per byte lane (each
// lane at most 255 times before it is added up), which needs no population
// count.
// With ignore_case a letter of either case is the byte; with keep_case an
// upper-case one gets R in upper case (one letter is a first letter).
template <typename M>
void scan_one_byte_blend(Scan& sc, const BlockBounds& b) {
  const __m128i find = _mm_set1_epi8(static_cast<char>(sc.s[0]));
  const __m128i with = _mm_set1_epi8(static_cast<char>(sc.r[0]));
  [[maybe_unused]] const __m128i bit = _mm_set1_epi8(static_cast<char>(sc.f.near_case()));
  [[maybe_unused]] const __m128i upper = _mm_set1_epi8(static_cast<char>(sc.s[0] & ~sc.f.near_case()));
  [[maybe_unused]] const __m128i with_upper =
      _mm_set1_epi8(static_cast<char>(M::KEEP && sc.f.near_case() != 0 ? sc.r_first[0] : sc.r[0]));
  constexpr unsigned LANE_MAX = 255;
  __m128i lanes = _mm_setzero_si128();
  unsigned rounds = 0;
  const auto add_up = [&] {
    sc.count += lane_sum(lanes);
    lanes = _mm_setzero_si128();
    rounds = 0;
  };
  // Locals, as in the block loop: a store through out could alias a field.
  const unsigned char* const in = sc.in;
  unsigned char* const out = sc.out;
  std::size_t i = sc.i, o = sc.o;
  for (; i <= b.last_block && o <= b.o_max; i += VECTOR, o += VECTOR) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i eq, put = with;
    if constexpr (M::FOLD) {
      eq = _mm_cmpeq_epi8(_mm_or_si128(a, bit), find);
    } else {
      eq = _mm_cmpeq_epi8(a, find);
    }
    if constexpr (M::KEEP) {
      const __m128i up = _mm_cmpeq_epi8(a, upper);
      put = _mm_or_si128(_mm_andnot_si128(up, with), _mm_and_si128(up, with_upper));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                     _mm_or_si128(_mm_andnot_si128(eq, a), _mm_and_si128(eq, put)));
    lanes = _mm_sub_epi8(lanes, eq);
    if (++rounds == LANE_MAX) add_up();
  }
  add_up();
  sc.i = i;
  sc.o = o;
}

// Tests a vector of positions at once for two bytes of S likely to be
// rare, and deals with the survivors one by one. Everything the loop uses
// is a local: the output is stored through a byte pointer, which could
// alias any field of the scan, so fields would be read again after every
// store.
template <typename M>
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the hot loop, kept whole for its registers
void scan_block_loop(Scan& sc, const BlockBounds& b) {
  const unsigned char* const in = sc.in;
  unsigned char* const out = sc.out;
  const unsigned char* const s = sc.s;
  const unsigned char* const r = sc.r;
  const std::size_t m = sc.m, k = sc.k;
  const std::size_t near = sc.f.near_offset(), far = sc.f.far_offset();
  const std::size_t last_block = b.last_block, o_max = b.o_max;
  // Where the filter bytes are all of S (one byte, or two such as CR LF),
  // a candidate is an occurrence, and costs no compare.
  const bool filter_is_whole = m == 1 || (m == 2 && near != far);
  const __m128i first = _mm_set1_epi8(static_cast<char>(s[near]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(s[far]));
  [[maybe_unused]] const __m128i first_bit = _mm_set1_epi8(static_cast<char>(sc.f.near_case()));
  [[maybe_unused]] const __m128i last_bit = _mm_set1_epi8(static_cast<char>(sc.f.far_case()));
  // R as up to two vectors, stored whole where it fits in them.
  unsigned char r32[2 * VECTOR] = {};
  if (k <= 2 * VECTOR) std::memcpy(r32, r, k);
  const __m128i rv0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r32));
  const __m128i rv1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r32 + VECTOR));
  const auto copy_vector = [in, out](std::size_t to, std::size_t from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
  };
  const auto store_repl = [&](std::size_t to, std::size_t p) {
    if constexpr (M::KEEP) {
      std::memcpy(out + to, repl_for<M>(sc, p), k);
    } else if (k <= VECTOR) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to), rv0);
    } else if (k <= 2 * VECTOR) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to), rv0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + to + VECTOR), rv1);
    } else {
      std::memcpy(out + to, r, k);
    }
  };

  // With word, the bytes before and after each place, tested too: a place
  // whose neighbour is a word byte is no candidate. The byte before the
  // first place comes from before the chunk.
  [[maybe_unused]] unsigned char head[VECTOR];
  if constexpr (M::WORD) {
    head[0] = is_word_byte(sc.place.before) ? 'a' : ' ';
    std::memcpy(head + 1, in, VECTOR - 1);
  }
  // Which of the block's 64 places pass the filter. Written out vector by
  // vector, as below: the compiler keeps a loop over four of them a loop.
  const auto vector_bits = [&](std::size_t at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + near));
    __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + far));
    if constexpr (M::FOLD) {
      x = _mm_or_si128(x, first_bit);
      z = _mm_or_si128(z, last_bit);
    }
    __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(z, last));
    if constexpr (M::WORD) {
      const unsigned char* before = at > 0 ? in + at - 1 : head;
      const __m128i w = _mm_or_si128(word_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before))),
                                     word_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + m))));
      hit = _mm_andnot_si128(w, hit);
    }
    return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hit))};
  };
  const auto candidates = [&](std::size_t base) {
    return vector_bits(base) | vector_bits(base + VECTOR) << VECTOR | vector_bits(base + 2 * VECTOR) << 2 * VECTOR |
           vector_bits(base + 3 * VECTOR) << 3 * VECTOR;
  };
  static_assert(BLOCK == 4 * VECTOR, "a block is the four vectors written out");
  const auto copy_block = [&](std::size_t to, std::size_t from) {
    copy_vector(to, from);
    copy_vector(to + VECTOR, from + VECTOR);
    copy_vector(to + 2 * VECTOR, from + 2 * VECTOR);
    copy_vector(to + 3 * VECTOR, from + 3 * VECTOR);
  };

  Finder::Budget budget = sc.budget;
  std::size_t i = sc.i, o = sc.o, count = sc.count;
  while (i <= last_block && o <= o_max && !budget.spent) {
    const std::size_t base = i;
    std::uint64_t mask = candidates(base);
    if (mask == 0) {
      copy_block(o, i);
      i += BLOCK;
      o += BLOCK;
      continue;
    }
    bool stop = false;
    while (mask != 0) {
      const std::size_t p = base + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
      if (p < i) continue;  // inside an occurrence just replaced
      // Literal bytes up to the candidate: fewer than a block, read within it.
      copy_block(o, i);
      o += p - i;
      i = p;
      bool found = filter_is_whole;
      if constexpr (M::FOLD || M::WORD) {
        if (!found) budget.charge(m, p);
        found = filter_is_whole && !M::WORD ? true : occurs_here<M>(sc, p);
      } else if (!found) {
        budget.charge(m, p);
        found = std::memcmp(in + p, s, m) == 0;
      }
      if (found) {
        if (sc.seen != nullptr) sc.seen->occurrence(p, m, repl_for<M>(sc, p), k);
        store_repl(o, p);
        o += k;
        i += m;
        ++count;
      } else {
        out[o++] = in[i++];
      }
      if (o > o_max || budget.spent) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (i < base + BLOCK) {
      copy_block(o, i);
      o += base + BLOCK - i;
      i = base + BLOCK;
    }
  }
  sc.budget = budget;
  sc.i = i;
  sc.o = o;
  sc.count = count;
}

template <typename M>
void scan_blocks(Scan& sc, std::size_t out_room) {
  BlockBounds b;
  // The blend counts per lane and knows no positions: not with an observer.
  if constexpr (!M::WORD) {
    if (sc.m == 1 && sc.k == 1 && sc.seen == nullptr && block_bounds(sc, out_room, VECTOR, b)) {
      scan_one_byte_blend<M>(sc, b);
    }
  }
  if (block_bounds(sc, out_room, BLOCK, b, M::WORD)) scan_block_loop<M>(sc, b);
}

#endif

// The plain scan: literal runs up to the next occurrence, the output limit
// tested before every step as a scan byte by byte would, and at the end a
// start of S left for the next chunk.
template <typename M>
void scan_plain(Scan& sc) {
  const std::size_t n = sc.n, m = sc.m;
  std::size_t i = sc.i, o = sc.o, count = sc.count;
  // Occurrences start at n - m at the latest (n - m - 1 with word, until
  // the input ends); from tail on only a start of S can remain (or, with
  // word, S itself), and the first such place ends what may be taken now.
  const bool ends = M::WORD && sc.place.input_ends;
  const std::size_t last_start = last_decided(n, m, M::WORD, ends);
  const std::size_t tail = last_start == Finder::npos ? 0 : last_start + 1;
  const Finder::Around around{sc.place.before, n};
  while (i < n && o <= OUTPUT_LIMIT) {
    // Byte by byte the limit test would stop the copy once o has passed
    // OUTPUT_LIMIT, so at most OUTPUT_LIMIT + 1 - o bytes go before it is
    // made again.
    const std::size_t room = OUTPUT_LIMIT + 1 - o;
    const std::size_t last = last_start == Finder::npos ? last_start : std::min(last_start, i + room - 1);
    const std::size_t p = sc.f.find_first(sc.in, i, last, sc.budget, false, around);
    if (p != Finder::npos) {
      const unsigned char* const r = repl_for<M>(sc, p);
      if (sc.seen != nullptr) sc.seen->occurrence(p, m, r, sc.k);
      std::memcpy(sc.out + o, sc.in + i, p - i);
      o += p - i;
      if (sc.k > 0) std::memcpy(sc.out + o, r, sc.k);
      o += sc.k;
      i = p + m;
      ++count;
      continue;
    }
    std::size_t end = std::min(n, i + room);
    bool stop = false;
    const std::size_t from = std::max(i, tail);
    if (!ends && from < end) {
      const std::size_t q = sc.f.longest_start_at_end(sc.in, from, n, M::WORD);
      if (q > 0 && n - q < end) {
        end = n - q;  // runs past the end of the chunk: left for the next one
        stop = true;
      }
    }
    std::memcpy(sc.out + o, sc.in + i, end - i);
    o += end - i;
    i = end;
    if (stop) break;
  }
  sc.i = i;
  sc.o = o;
  sc.count = count;
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

template <typename M>
void scan(Scan& sc, std::size_t out_room) {
  // R's other forms, made for this chunk: they cost little beside it.
  [[maybe_unused]] unsigned char first[MAX_REPLACEMENT], all[MAX_REPLACEMENT];
  if constexpr (M::KEEP) {
    std::memcpy(first, sc.r, sc.k);
    std::memcpy(all, sc.r, sc.k);
    put_in_case(first, sc.k, CaseForm::first_upper);
    put_in_case(all, sc.k, CaseForm::all_upper);
    sc.r_first = first;
    sc.r_all = all;
  }
#if defined(KELVREP_VECTOR_SCAN)
  // Where the rarest byte of S is rare here too, memchr runs to the next one
  // faster than blocks do; a look at the start of the chunk tells which it is.
  if (sc.f.rarest_is_common(sc.in, sc.n)) scan_blocks<M>(sc, out_room);
#else
  (void)out_room;
#endif
  scan_plain<M>(sc);
  // The forms go with this call: nothing is to point at them after it.
  if constexpr (M::KEEP) {
    sc.r_first = nullptr;
    sc.r_all = nullptr;
  }
}

}  // namespace

CaseForm case_form(const unsigned char* occurrence, std::size_t m) {
  std::size_t letters = 0, upper = 0;
  bool first_upper = false;
  for (std::size_t i = 0; i < m; ++i) {
    const unsigned char c = occurrence[i];
    const bool is_upper = c >= 'A' && c <= 'Z';
    if (!is_upper && !(c >= 'a' && c <= 'z')) continue;
    if (letters++ == 0) first_upper = is_upper;
    if (is_upper) ++upper;
  }
  if (letters >= 2 && upper == letters) return CaseForm::all_upper;
  if (first_upper && upper == 1) return CaseForm::first_upper;
  return CaseForm::as_written;
}

void put_in_case(unsigned char* r, std::size_t k, CaseForm form) {
  for (std::size_t i = 0; i < k && form != CaseForm::as_written; ++i) {
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<unsigned char>(r[i] - 0x20);
    if (form == CaseForm::first_upper && r[i] >= 'A' && r[i] <= 'Z') break;
  }
}

std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n, const Finder& finder,
                          std::string_view repl, std::size_t& consumed, std::size_t& out_len, std::size_t out_room,
                          ChunkPlace place, OccurrenceObserver* seen) {
  Scan sc{.in = input,
          .out = output,
          .n = n,
          .f = finder,
          .s = finder.bytes(),
          .m = finder.size(),
          .r = bytes_of(repl),
          .k = repl.size(),
          .seen = seen};
  sc.place = place;
  const Matching& how = finder.matching();
  if (how.ignore_case) {
    if (how.keep_case) {
      how.word ? scan<Mode<true, true, true>>(sc, out_room) : scan<Mode<true, false, true>>(sc, out_room);
    } else {
      how.word ? scan<Mode<true, true, false>>(sc, out_room) : scan<Mode<true, false, false>>(sc, out_room);
    }
  } else {
    how.word ? scan<Mode<false, true, false>>(sc, out_room) : scan<PlainMode>(sc, out_room);
  }
  consumed = sc.i;
  out_len = sc.o;
  return sc.count;
}

std::size_t replace_chunk(const unsigned char* input, unsigned char* output, std::size_t n, std::string_view find,
                          std::string_view repl, std::size_t& consumed, std::size_t& out_len, std::size_t out_room,
                          ChunkPlace place, Matching how) {
  const Finder finder(find, how);
  return replace_chunk(input, output, n, finder, repl, consumed, out_len, out_room, place);
}

std::size_t first_occurrence(const unsigned char* input, std::size_t n, const Finder& find, ChunkPlace place,
                             std::size_t& stop) {
  const bool word = find.matching().word;
  const bool ends = word && place.input_ends;
  const std::size_t last_start = last_decided(n, find.size(), word, ends);
  const std::size_t p = find.find_first(input, 0, last_start, {place.before, n});
  if (p != Finder::npos) {
    stop = p;
    return p;
  }
  const std::size_t from = last_start == Finder::npos ? 0 : last_start + 1;
  stop = n - (!ends && from < n ? find.longest_start_at_end(input, from, n, word) : 0);
  return Finder::npos;
}

}  // namespace kelvrep
