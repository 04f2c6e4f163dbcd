#include "engine/pair_set.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <string>

#include "engine/vector_scan.h"

namespace kelvrep {

namespace {

// Fills t with the strings, string j standing for pair j: inserted in
// sorted order, so that each shares the nodes of its common start with the
// one before it and every node's edges come in byte order. via[v] is a
// string that passes through node v. With links, the failure links and
// each node's longest string too, and the nodes breadth first (the order
// the links were made in) are returned; without, none.
std::vector<std::uint32_t> build_trie(PairTrie& t, const std::vector<std::string>& strings,
                                      std::vector<std::uint32_t>& via, bool links) {
  std::vector<std::uint32_t> order(strings.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return strings[a] < strings[b]; });
  struct Edge {
    std::uint32_t parent;
    std::uint32_t child;
    unsigned char byte;
  };
  std::vector<Edge> edges;
  t.depth.assign(1, 0);
  t.ends.assign(1, PairTrie::NONE);
  via.assign(1, 0);
  std::vector<std::uint32_t> path{0};
  const std::string* prev = nullptr;
  for (const std::uint32_t j : order) {
    const std::string& s = strings[j];
    std::size_t common = 0;
    if (prev != nullptr) {
      const std::size_t most = std::min(prev->size(), s.size());
      while (common < most && (*prev)[common] == s[common]) ++common;
    }
    path.resize(common + 1);
    for (std::size_t d = common; d < s.size(); ++d) {
      const auto u = static_cast<std::uint32_t>(t.depth.size());
      t.depth.push_back(static_cast<std::uint16_t>(d + 1));
      t.ends.push_back(PairTrie::NONE);
      via.push_back(j);
      edges.push_back({.parent = path[d], .child = u, .byte = static_cast<unsigned char>(s[d])});
      path.push_back(u);
    }
    // Of equal strings the first pair of the table counts.
    if (t.ends[path[s.size()]] == PairTrie::NONE) t.ends[path[s.size()]] = j;
    prev = &s;
  }
  const std::size_t nodes = t.depth.size();
  // The edges grouped by node, in the order they were made: byte order.
  t.first.assign(nodes + 1, 0);
  for (const Edge& e : edges) ++t.first[e.parent + 1];
  for (std::size_t v = 0; v < nodes; ++v) t.first[v + 1] += t.first[v];
  t.edge_byte.resize(edges.size());
  t.edge_to.resize(edges.size());
  std::vector<std::uint32_t> next(t.first.begin(), t.first.end() - 1);
  for (const Edge& e : edges) {
    const std::uint32_t at = next[e.parent]++;
    t.edge_byte[at] = e.byte;
    t.edge_to[at] = e.child;
    if (e.parent == 0) t.root[e.byte] = e.child;
  }
  if (!links) return {};
  // Failure links breadth first: a node's is found from its parent's.
  t.fail.assign(nodes, 0);
  t.longest.assign(nodes, PairTrie::NONE);
  std::vector<std::uint32_t> queue;
  queue.reserve(nodes);
  queue.push_back(0);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::uint32_t v = queue[q];
    for (std::uint32_t e = t.first[v]; e < t.first[v + 1]; ++e) {
      const std::uint32_t u = t.edge_to[e];
      t.fail[u] = v == 0 ? 0 : t.step(t.fail[v], t.edge_byte[e]);
      t.longest[u] = t.ends[u] != PairTrie::NONE ? t.ends[u] : t.longest[t.fail[u]];
      queue.push_back(u);
    }
  }
  return queue;
}

void set_bit(std::vector<std::uint64_t>& bits, std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

}  // namespace

PairSet::PairSet(const std::vector<ReplacePair>& pairs, Matching how) : how_(how), two_(65536 / 64) {
  // The strings as kept, and reversed: needed only while the set is built.
  std::vector<std::string> finds, reversed;
  finds.reserve(pairs.size());
  reversed.reserve(pairs.size());
  for (const ReplacePair& p : pairs) {
    std::string f = p.find;
    if (how_.ignore_case) {
      for (char& c : f) c = static_cast<char>(fold_case(static_cast<unsigned char>(c)));
    }
    longest_ = std::max(longest_, f.size());
    same_lengths_ = same_lengths_ && f.size() == p.repl.size();
    reversed.emplace_back(f.rbegin(), f.rend());
    outs_.push_back({.find_size = static_cast<std::uint32_t>(f.size()),
                     .repl_size = static_cast<std::uint32_t>(p.repl.size()),
                     .repl_at = repl_block_.size()});
    repl_block_.insert(repl_block_.end(), p.repl.begin(), p.repl.end());
    finds.push_back(std::move(f));
  }
  repl_block_.resize(repl_block_.size() + REPL_SLACK);
  std::vector<std::uint32_t> via_fwd, via_back;
  build_trie(fwd_, finds, via_fwd, false);
  via_fwd = {};
  const std::vector<std::uint32_t> order = build_trie(back_, reversed, via_back, true);
  reversed = {};

  find_alone(finds, via_back, order);
  make_steps(finds, order);
  make_filter(finds);
}

// What stands alone in each node of the reversed trie, breadth first as
// its failure links were made: a node's strings are its own, if it is one,
// and its failure node's; the failure node's own is followed by a byte
// this node knows. order: the nodes breadth first, as the links were made.
void PairSet::find_alone(const std::vector<std::string>& finds, const std::vector<std::uint32_t>& via,
                         const std::vector<std::uint32_t>& order) {
  alone_.assign(back_.depth.size(), NONE);
  for (const std::uint32_t v : order) {
    for (std::uint32_t e = back_.first[v]; e < back_.first[v + 1]; ++e) {
      const std::uint32_t u = back_.edge_to[e];
      const std::uint32_t f = back_.fail[u];
      const std::string& s = finds[via[u]];
      const std::size_t at = s.size() - back_.depth[u] + back_.depth[f];
      const bool alone = back_.ends[f] != NONE && !is_word_byte(static_cast<unsigned char>(s[at]));
      alone_[u] = alone ? back_.ends[f] : alone_[f];
    }
  }
}

// The table of steps, where it stays within STEPS_MEMORY: each node's row
// is its edges, and its failure node's row elsewhere.
void PairSet::make_steps(const std::vector<std::string>& finds, const std::vector<std::uint32_t>& order) {
  const std::size_t nodes = back_.depth.size();
  constexpr std::size_t STEPS_MEMORY = std::size_t{12} << 20;
  std::array<std::uint16_t, 256> class_of_kept{};
  std::vector<unsigned char> byte_of{0, 0, 0};  // columns 0 to 2: the node's number, longest and its length
  for (const std::string& f : finds) {
    for (const char c : f) class_of_kept[static_cast<unsigned char>(c)] = 1;
  }
  for (std::size_t c = 0; c < 256; ++c) {
    if (class_of_kept[c] == 0) continue;
    class_of_kept[c] = static_cast<std::uint16_t>(byte_of.size());
    byte_of.push_back(static_cast<unsigned char>(c));
  }
  const std::size_t width = byte_of.size() + 1;  // the last column: every other byte, to the root
  for (std::size_t c = 0; c < 256; ++c) {
    const std::size_t kept = how_.ignore_case ? fold_case(static_cast<unsigned char>(c)) : c;
    class_of_[c] = static_cast<std::uint16_t>(class_of_kept[kept] != 0 ? class_of_kept[kept] : width - 1);
  }
  if (nodes * width * sizeof(std::uint32_t) <= STEPS_MEMORY) {
    back_steps_.assign(nodes * width, 0);
    for (const std::uint32_t v : order) {
      std::uint32_t* row = back_steps_.data() + std::size_t{v} * width;
      const std::uint32_t* fail_row = back_steps_.data() + std::size_t{back_.fail[v]} * width;
      row[0] = v;
      row[1] = back_.longest[v];
      row[2] = back_.longest[v] != NONE ? outs_[back_.longest[v]].find_size : 0;
      for (std::size_t k = 3; k < byte_of.size(); ++k) {
        const std::uint32_t u = back_.child(v, byte_of[k]);
        row[k] = u != 0 ? static_cast<std::uint32_t>(u * width) : v == 0 ? 0 : fail_row[k];
      }
    }
  }
}

// The filter.
void PairSet::make_filter(const std::vector<std::string>& finds) {
  const auto cases = [&](unsigned char c) {
    std::vector<unsigned char> both{c};
    if (how_.ignore_case && c >= 'a' && c <= 'z') both.push_back(static_cast<unsigned char>(c - 0x20));
    return both;
  };
  for (const std::string& f : finds) {
    for (const unsigned char a : cases(static_cast<unsigned char>(f[0]))) {
      starts_[a] = true;
      if (f.size() == 1) {
        for (std::size_t b = 0; b < 256; ++b) set_bit(two_, std::size_t{a} << 8 | b);
      } else {
        for (const unsigned char b : cases(static_cast<unsigned char>(f[1]))) set_bit(two_, std::size_t{a} << 8 | b);
      }
    }
  }
  // The first bytes as ranges, the nearest joined until four are left: the
  // values they take in beside the first bytes let more places through,
  // but cost no more to test.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [from, to]
  for (std::size_t c = 0; c < 256; ++c) {
    if (!starts_[c]) continue;
    if (!spans.empty() && spans.back().second + 1 == c) {
      spans.back().second = c;
    } else {
      spans.emplace_back(c, c);
    }
  }
  constexpr std::size_t MOST_RANGES = 4;
  while (spans.size() > MOST_RANGES) {
    std::size_t at = 0;
    for (std::size_t k = 1; k + 1 < spans.size(); ++k) {
      if (spans[k + 1].first - spans[k].second < spans[at + 1].first - spans[at].second) at = k;
    }
    spans[at].second = spans[at + 1].second;
    spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  constexpr std::size_t MOST_VALUES = 64;
  std::size_t values = 0;
  for (const auto& [from, to] : spans) values += to - from + 1;
  if (values <= MOST_VALUES) {
    for (const auto& [from, to] : spans) {
      ranges_.push_back({static_cast<unsigned char>(from), static_cast<unsigned char>(to - from + 1)});
    }
  }
}

std::size_t PairSet::memory() const {
  const auto of = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  const auto trie = [&](const PairTrie& t) {
    return sizeof t.root + of(t.first) + of(t.edge_byte) + of(t.edge_to) + of(t.fail) + of(t.depth) + of(t.ends) +
           of(t.longest);
  };
  return sizeof *this + trie(fwd_) + trie(back_) + of(alone_) + of(back_steps_) + of(outs_) + of(repl_block_) +
         of(two_);
}

std::size_t PairSet::next_candidate(const unsigned char* text, std::size_t from, std::size_t n,
                                    std::size_t& passed) const {
  std::size_t i = from;
#if defined(KELVREP_VECTOR_SCAN)
  constexpr std::size_t VECTOR = 16;
  if (!ranges_.empty()) {
    // A range [low, low + size) moved to start at -128, then one signed
    // compare; ranges repeated to fill the four.
    const auto range_at = [&](std::size_t k) { return ranges_[k % ranges_.size()]; };
    const __m128i shift0 = _mm_set1_epi8(static_cast<char>(-128 - range_at(0).low));
    const __m128i shift1 = _mm_set1_epi8(static_cast<char>(-128 - range_at(1).low));
    const __m128i shift2 = _mm_set1_epi8(static_cast<char>(-128 - range_at(2).low));
    const __m128i shift3 = _mm_set1_epi8(static_cast<char>(-128 - range_at(3).low));
    const __m128i size0 = _mm_set1_epi8(static_cast<char>(-128 + range_at(0).size));
    const __m128i size1 = _mm_set1_epi8(static_cast<char>(-128 + range_at(1).size));
    const __m128i size2 = _mm_set1_epi8(static_cast<char>(-128 + range_at(2).size));
    const __m128i size3 = _mm_set1_epi8(static_cast<char>(-128 + range_at(3).size));
    for (; i + VECTOR <= n; i += VECTOR) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(x, shift0), size0), _mm_cmplt_epi8(_mm_add_epi8(x, shift1), size1)),
          _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(x, shift2), size2), _mm_cmplt_epi8(_mm_add_epi8(x, shift3), size3)));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      while (mask != 0) {
        const std::size_t p = i + static_cast<std::size_t>(std::countr_zero(mask));
        mask &= mask - 1;
        if (p + 1 == n) return starts_[text[p]] ? p : n;
        const std::size_t two = std::size_t{text[p]} << 8 | text[p + 1];
        if ((two_[two / 64] >> (two % 64) & 1) != 0) return p;
        ++passed;
      }
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    const std::size_t two = std::size_t{text[i]} << 8 | text[i + 1];
    if ((two_[two / 64] >> (two % 64) & 1) != 0) return i;
  }
  if (i + 1 == n && starts_[text[i]]) return i;
  return n;
}

}  // namespace kelvrep
