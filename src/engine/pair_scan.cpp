#include "engine/pair_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvrep {

namespace {

constexpr std::uint32_t NONE = PairSet::NONE;

// What the filter and the walks may spend, in proportion to the bytes
// scanned: past that the rest is scanned backwards, in time linear in it,
// one step a byte (a load, with the table of steps). A place the filter
// stops at and a walk's byte cost a few times a backward step (a branch
// that cannot be foretold, a load from the trie): past one in QUARTERS / 4
// bytes scanned the walks would not beat it.
struct WalkBudget {
  static constexpr std::size_t SLACK = 1024;
  std::size_t quarters = 1;
  std::size_t compared = 0;
  bool spent = false;
  void charge(std::size_t cost, std::size_t at) {
    compared += 4 * cost;
    if (compared > SLACK + quarters * at) spent = true;
  }
};

// The scan's position.
struct PairScan {
  const unsigned char* in;
  unsigned char* out;
  std::size_t n;
  const PairSet& set;
  ChunkPlace place;
  OccurrenceObserver* seen = nullptr;
  std::size_t i = 0, o = 0, count = 0;
  // Without the table of steps a step backwards costs a walk's step.
  WalkBudget budget{.quarters = set.has_steps() ? 1U : 8U};
};

int before_of(const PairScan& sc, std::size_t p) { return p > 0 ? sc.in[p - 1] : sc.place.before; }

// What the walk from one place found: the pair that wins there (NONE for
// none), or that it cannot be known before more input comes.
struct Found {
  std::uint32_t pair = NONE;
  bool waits = false;
};

// The trie walked from p as far as the input follows it, keeping the
// longest string met (with word, that stands alone; the byte before p is
// no word byte). cost: the bytes looked at.
template <bool Fold, bool Word>
Found walk(const PairScan& sc, std::size_t p, std::size_t& cost) {
  const PairTrie& t = sc.set.forward();
  Found f;
  std::uint32_t v = 0;
  std::size_t q = p;
  for (; q < sc.n; ++q) {
    v = t.child(v, as_kept<Fold>(sc.in[q]));
    if (v == 0) break;
    const std::uint32_t e = t.ends[v];
    if (e == NONE) continue;
    if constexpr (Word) {
      if (q + 1 < sc.n) {
        if (!is_word_byte(sc.in[q + 1])) f.pair = e;
      } else if (sc.place.input_ends) {
        f.pair = e;
      } else {
        f.waits = true;  // the byte after it is still to come
        break;
      }
    } else {
      f.pair = e;
    }
  }
  cost += q - p + 1;
  if (q == sc.n && v != 0 && !sc.place.input_ends && t.has_children(v)) f.waits = true;
  return f;
}

// How far the backward scan takes at a time, and what wins at each place
// of a stretch: the pair, and its search string's length (0: none), which
// the scan reads first, so that the next place it goes to is one load
// away.
constexpr std::size_t STRETCH = 8192;
struct Winners {
  std::uint32_t pair[STRETCH];
  std::uint16_t length[STRETCH];
};
static_assert(MAX_STRING <= UINT16_MAX, "a length fits");

// How far past the backward scan's stretch a string may reach: the last
// places of a chunk wait for more input unless it ends.
template <bool Word>
std::size_t reach(const PairScan& sc) {
  return sc.set.longest() + (Word ? 1 : 0);
}
template <bool Word>
std::size_t decided_end(const PairScan& sc) {
  if (sc.place.input_ends) return sc.n;
  return sc.n > reach<Word>(sc) ? sc.n - reach<Word>(sc) : 0;
}

// What wins at place j, the reversed trie's node there being v (with the
// table of steps, the node's row): its longest string, or with word the
// longest that stands alone.
template <bool Word, bool Steps>
void record(const PairScan& sc, std::size_t j, std::uint32_t v, std::size_t from, Winners& best) {
  const PairTrie& t = sc.set.backward();
  std::uint32_t b = Steps ? sc.set.longest_of_row(v) : t.longest[v];
  if constexpr (Word) {
    if constexpr (Steps) v = sc.set.node_of_row(v);
    if (is_word_byte(before_of(sc, j))) {
      b = NONE;
    } else {
      // The node's own string ends at a byte of the input; the shorter
      // ones end inside it, and the set knows which of them stand alone.
      const std::size_t end = j + t.depth[v];
      const int after = end < sc.n ? sc.in[end] : NO_BYTE;
      b = t.ends[v] != NONE && !is_word_byte(after) ? t.ends[v] : sc.set.alone_in(v);
    }
  }
  const std::size_t m = !Word && Steps ? sc.set.longest_size_of_row(v) : b != NONE ? sc.set.out(b).find_size : 0;
  best.pair[j - from] = b;
  best.length[j - from] = static_cast<std::uint16_t>(m);
}

// The pair that wins at each place of [from, to), into best: the reversed
// trie run backwards from e, far enough past to that every string starting
// before to ends before e (or e is where the input ends).
template <bool Fold, bool Word>
void fill_best_by_trie(const PairScan& sc, std::size_t from, std::size_t to, std::size_t e, Winners& best) {
  const PairTrie& t = sc.set.backward();
  std::uint32_t v = 0;
  for (std::size_t j = e; j-- > from;) {
    v = t.step(v, as_kept<Fold>(sc.in[j]));
    if (j < to) record<Word, false>(sc, j, v, from, best);
  }
}

// The same by the table of steps. A step waits for the load of the one
// before; two halves of the stretch scanned at once, each from far enough
// past its end, let the loads of one overlap the other's.
template <bool Word>
void fill_best_by_steps(const PairScan& sc, std::size_t from, std::size_t to, std::size_t e, Winners& best) {
  const PairSet& set = sc.set;
  const unsigned char* const in = sc.in;
  const std::size_t far = reach<Word>(sc);
  std::uint32_t row_b = 0;
  std::size_t jb = e;
  if (to - from >= 4 * far + 256) {
    const std::size_t mid = from + (to - from) / 2;
    std::size_t ja = mid + far;
    std::uint32_t row_a = 0;
    // The one with further to go first, until both have as far.
    for (; jb - mid > ja - from; --jb) {
      row_b = set.back_row(row_b, in[jb - 1]);
      if (jb - 1 < to) record<Word, true>(sc, jb - 1, row_b, from, best);
    }
    for (; ja - from > jb - mid; --ja) {
      row_a = set.back_row(row_a, in[ja - 1]);
      if (ja - 1 < mid) record<Word, true>(sc, ja - 1, row_a, from, best);
    }
    for (; ja > from; --ja, --jb) {
      row_a = set.back_row(row_a, in[ja - 1]);
      row_b = set.back_row(row_b, in[jb - 1]);
      if (ja - 1 < mid) record<Word, true>(sc, ja - 1, row_a, from, best);
      if (jb - 1 < to) record<Word, true>(sc, jb - 1, row_b, from, best);
    }
    return;
  }
  for (; jb > from; --jb) {
    row_b = set.back_row(row_b, in[jb - 1]);
    if (jb - 1 < to) record<Word, true>(sc, jb - 1, row_b, from, best);
  }
}

template <bool Fold, bool Word>
void fill_best(const PairScan& sc, std::size_t from, std::size_t to, std::size_t e, Winners& best) {
  if (sc.set.has_steps()) {
    fill_best_by_steps<Word>(sc, from, to, e, best);
  } else {
    fill_best_by_trie<Fold, Word>(sc, from, to, e, best);
  }
}

// The lengths of an occurrence and of what it became.
struct Put {
  std::size_t m, k;
};

// Puts in at to what pair j's occurrence at p becomes.
template <bool Keep>
Put put_pair(const PairSet& set, std::uint32_t j, const unsigned char* in, std::size_t p, unsigned char* to,
             OccurrenceObserver* seen) {
  const PairSet::Out& what = set.out(j);
  const std::size_t m = what.find_size, k = what.repl_size;
  // A short replacement as one vector: the output limit leaves room for it.
  static_assert(OUTPUT_LIMIT + PairSet::REPL_SLACK <= CHUNK_SIZE, "a whole vector fits after the limit");
  if (k <= PairSet::REPL_SLACK) {
    std::memcpy(to, set.repl_bytes(what), PairSet::REPL_SLACK);
  } else {
    std::memcpy(to, set.repl_bytes(what), k);
  }
  if constexpr (Keep) put_in_case(to, k, case_form(in + p, m));
  if (seen != nullptr) seen->occurrence(p, m, to, k);
  return {m, k};
}

template <bool Keep>
void emit(PairScan& sc, std::size_t p, std::uint32_t j) {
  const Put put = put_pair<Keep>(sc.set, j, sc.in, p, sc.out + sc.o, sc.seen);
  sc.o += put.k;
  sc.i = p + put.m;
  ++sc.count;
}

// The rest of the chunk, a stretch at a time: the winner at every place
// from the reversed trie, then the replacements left to right.
template <bool Fold, bool Word, bool Keep>
void scan_backward(PairScan& sc) {
  Winners best;
  const std::size_t decided = decided_end<Word>(sc);
  while (sc.i < decided && sc.o <= OUTPUT_LIMIT) {
    const std::size_t from = sc.i;
    const std::size_t to = std::min(decided, from + STRETCH);
    fill_best<Fold, Word>(sc, from, to, std::min(sc.n, to + reach<Word>(sc)), best);
    // Locals, as in a chunk's block loop: a store through out could alias
    // a field.
    const unsigned char* const in = sc.in;
    unsigned char* const out = sc.out;
    std::size_t i = sc.i, o = sc.o, count = sc.count;
    while (i < to && o <= OUTPUT_LIMIT) {
      const std::size_t m = best.length[i - from];
      if (m != 0) {
        // Without keep_case or an observer, a short replacement is one
        // vector copied here.
        const PairSet::Out& what = sc.set.out(best.pair[i - from]);
        if (!Keep && sc.seen == nullptr && what.repl_size <= PairSet::REPL_SLACK) {
          std::memcpy(out + o, sc.set.repl_bytes(what), PairSet::REPL_SLACK);
          o += what.repl_size;
        } else {
          o += put_pair<Keep>(sc.set, best.pair[i - from], in, i, out + o, sc.seen).k;
        }
        i += m;
        ++count;
        continue;
      }
      // The bytes up to the next winner as one run, within the limit.
      const std::size_t last = std::min(to, i + (OUTPUT_LIMIT + 1 - o));
      std::size_t j = i + 1;
      while (j < last && best.length[j - from] == 0) ++j;
      std::memcpy(out + o, in + i, j - i);
      o += j - i;
      i = j;
    }
    sc.i = i;
    sc.o = o;
    sc.count = count;
  }
}

// Literal runs to the next place the filter lets through, where the trie
// is walked; the output limit tested before every step as a scan byte by
// byte would.
template <bool Fold, bool Word, bool Keep>
void scan_pairs(PairScan& sc) {
  const std::size_t n = sc.n;
  while (sc.i < n && sc.o <= OUTPUT_LIMIT) {
    const std::size_t room = OUTPUT_LIMIT + 1 - sc.o;
    const std::size_t bound = std::min(n, sc.i + room);
    std::size_t passed = 0;
    const std::size_t p = sc.set.next_candidate(sc.in, sc.i, bound, passed);
    sc.budget.charge(passed, p);
    std::memcpy(sc.out + sc.o, sc.in + sc.i, p - sc.i);
    sc.o += p - sc.i;
    sc.i = p;
    if (p == bound || sc.budget.spent) {
      if (sc.budget.spent) scan_backward<Fold, Word, Keep>(sc);
      if (sc.budget.spent) return;
      continue;
    }
    if (Word && is_word_byte(before_of(sc, p))) {
      sc.out[sc.o++] = sc.in[sc.i++];
      continue;
    }
    std::size_t cost = 0;
    const Found f = walk<Fold, Word>(sc, p, cost);
    sc.budget.charge(cost, p);
    if (f.waits) return;
    if (f.pair != NONE) {
      emit<Keep>(sc, p, f.pair);
    } else {
      sc.out[sc.o++] = sc.in[sc.i++];
    }
    if (sc.budget.spent) {
      scan_backward<Fold, Word, Keep>(sc);
      return;
    }
  }
}

template <bool Fold, bool Word>
std::size_t first_in(PairScan& sc, std::size_t& stop) {
  const std::size_t n = sc.n;
  std::size_t i = 0;
  while (i < n && !sc.budget.spent) {
    std::size_t passed = 0;
    const std::size_t p = sc.set.next_candidate(sc.in, i, n, passed);
    sc.budget.charge(passed, p);
    if (p == n || sc.budget.spent) {
      i = p;
      break;
    }
    i = p + 1;
    if (Word && is_word_byte(before_of(sc, p))) continue;
    std::size_t cost = 0;
    const Found f = walk<Fold, Word>(sc, p, cost);
    sc.budget.charge(cost, p);
    if (f.waits || f.pair != NONE) {
      stop = p;
      return f.waits ? Finder::npos : p;
    }
  }
  // Past the budget: the first winner of the places that are decided.
  Winners best;
  const std::size_t decided = decided_end<Word>(sc);
  for (std::size_t from = i; from < decided && sc.budget.spent;) {
    const std::size_t to = std::min(decided, from + STRETCH);
    fill_best<Fold, Word>(sc, from, to, std::min(n, to + reach<Word>(sc)), best);
    for (std::size_t j = from; j < to; ++j) {
      if (best.length[j - from] != 0) {
        stop = j;
        return j;
      }
    }
    from = to;
  }
  stop = sc.budget.spent ? std::max(i, decided) : n;
  return Finder::npos;
}

}  // namespace

std::size_t replace_pairs_chunk(const unsigned char* input, unsigned char* output, std::size_t n, const PairSet& set,
                                std::size_t& consumed, std::size_t& out_len, ChunkPlace place,
                                OccurrenceObserver* seen) {
  PairScan sc{.in = input, .out = output, .n = n, .set = set, .place = place, .seen = seen};
  const Matching& how = set.matching();
  if (how.ignore_case) {
    if (how.keep_case) {
      how.word ? scan_pairs<true, true, true>(sc) : scan_pairs<true, false, true>(sc);
    } else {
      how.word ? scan_pairs<true, true, false>(sc) : scan_pairs<true, false, false>(sc);
    }
  } else {
    how.word ? scan_pairs<false, true, false>(sc) : scan_pairs<false, false, false>(sc);
  }
  consumed = sc.i;
  out_len = sc.o;
  return sc.count;
}

std::size_t first_pair_occurrence(const unsigned char* input, std::size_t n, const PairSet& set, ChunkPlace place,
                                  std::size_t& stop) {
  PairScan sc{.in = input, .out = nullptr, .n = n, .set = set, .place = place};
  const Matching& how = set.matching();
  if (how.ignore_case) return how.word ? first_in<true, true>(sc, stop) : first_in<true, false>(sc, stop);
  return how.word ? first_in<false, true>(sc, stop) : first_in<false, false>(sc, stop);
}

}  // namespace kelvrep
