#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/finder.h"
#include "engine/replace_chunk.h"
#include "engine/replacement.h"

namespace kelvrep {

// A trie of byte strings with the failure links of Aho and Corasick, kept
// compact: the root's edges in a table of 256, every other node's edges
// sorted by byte in one array. Node 0 is the root; 0 as a child is none.
struct PairTrie {
  static constexpr std::uint32_t NONE = UINT32_MAX;

  std::array<std::uint32_t, 256> root{};
  std::vector<std::uint32_t> first;  // node v's edges: [first[v], first[v + 1])
  std::vector<unsigned char> edge_byte;
  std::vector<std::uint32_t> edge_to;
  std::vector<std::uint32_t> fail;
  std::vector<std::uint16_t> depth;
  std::vector<std::uint32_t> ends;     // the pair whose string the node is, or NONE
  std::vector<std::uint32_t> longest;  // the pair of the longest string ending the node's, or NONE

  std::uint32_t child(std::uint32_t v, unsigned char c) const {
    if (v == 0) return root[c];
    std::uint32_t lo = first[v];
    std::uint32_t hi = first[v + 1];
    // A node with many edges (near the root) is searched by halves, down
    // to a few compared in turn.
    while (hi - lo > 8) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (edge_byte[mid] < c) {
        lo = mid + 1;
      } else {
        hi = mid + 1;
      }
    }
    for (; lo < hi; ++lo) {
      if (edge_byte[lo] == c) return edge_to[lo];
    }
    return 0;
  }
  bool has_children(std::uint32_t v) const { return v == 0 || first[v + 1] > first[v]; }
  // The node after c from v: the longest string ending the text read so
  // far that the trie holds.
  std::uint32_t step(std::uint32_t v, unsigned char c) const {
    for (;;) {
      const std::uint32_t u = child(v, c);
      if (u != 0 || v == 0) return u;
      v = fail[v];
    }
  }
};

// A table of pairs made ready to be searched for at once, built once per
// run and read by every worker: the pairs' search strings (in lower case
// with ignore_case) in a trie walked from each place a filter lets
// through, and in a second trie of the same strings reversed, which a scan
// runs backwards to learn the longest one that starts at every place of a
// stretch in time linear in it, whatever the pairs. Each search string is
// at most MAX_STRING bytes and each replacement at most MAX_REPLACEMENT,
// as the single string's are.
class PairSet {
 public:
  static constexpr std::uint32_t NONE = PairTrie::NONE;

  PairSet(const std::vector<ReplacePair>& pairs, Matching how);

  const Matching& matching() const { return how_; }
  std::size_t size() const { return outs_.size(); }
  // What a scan puts in for pair j, close at hand: the lengths, and the
  // replacement in one block of all of them, with REPL_SLACK bytes after
  // each that may be read (a short one is copied as a whole vector).
  static constexpr std::size_t REPL_SLACK = 16;
  struct Out {
    std::uint32_t find_size;
    std::uint32_t repl_size;
    std::size_t repl_at;
  };
  const Out& out(std::uint32_t j) const { return outs_[j]; }
  const unsigned char* repl_bytes(const Out& o) const { return repl_block_.data() + o.repl_at; }
  std::size_t longest() const { return longest_; }
  // Whether every replacement is as long as its search string.
  bool same_lengths() const { return same_lengths_; }

  // The memory the set holds, in bytes.
  std::size_t memory() const;

  // The trie of the strings as they are, for walks (its failure links are
  // not made), and of the strings reversed.
  const PairTrie& forward() const { return fwd_; }
  const PairTrie& backward() const { return back_; }
  // In the reversed trie: the pair of the longest string that starts the
  // node's string (read forwards) shorter than it and has a byte that is
  // no word byte just after it, or NONE. With word, what stands alone
  // there when the longest does not.
  std::uint32_t alone_in(std::uint32_t v) const { return alone_[v]; }

  // The reversed trie's steps as one table, where it takes little memory:
  // a row for each node, its number, its longest string's pair and that
  // string's length first (which the steps load with the row), then the
  // row of the node after each class of bytes (the bytes the strings
  // hold, folded with ignore_case, one class each, and every other byte
  // one more). A step is then one load, and the rows are named by where
  // they start (the root's at 0). has_steps is false where the table
  // would be too large.
  bool has_steps() const { return !back_steps_.empty(); }
  std::uint32_t back_row(std::uint32_t row, unsigned char c) const { return back_steps_[row + class_of_[c]]; }
  std::uint32_t node_of_row(std::uint32_t row) const { return back_steps_[row]; }
  std::uint32_t longest_of_row(std::uint32_t row) const { return back_steps_[row + 1]; }
  std::uint32_t longest_size_of_row(std::uint32_t row) const { return back_steps_[row + 2]; }

  // The first place in [from, n) where a search string may start (its
  // first byte, and with more than one byte at hand its second), or n.
  // passed: the places the ranges let through and the second byte did not,
  // added to it.
  std::size_t next_candidate(const unsigned char* text, std::size_t from, std::size_t n, std::size_t& passed) const;

 private:
  void find_alone(const std::vector<std::string>& finds, const std::vector<std::uint32_t>& via,
                  const std::vector<std::uint32_t>& order);
  void make_steps(const std::vector<std::string>& finds, const std::vector<std::uint32_t>& order);
  void make_filter(const std::vector<std::string>& finds);

  Matching how_;
  std::vector<Out> outs_;
  std::vector<unsigned char> repl_block_;
  std::size_t longest_ = 0;
  bool same_lengths_ = true;
  PairTrie fwd_, back_;
  std::vector<std::uint32_t> alone_;
  std::array<std::uint16_t, 256> class_of_{};
  std::vector<std::uint32_t> back_steps_;
  // The filter: which bytes start a search string (both cases of a letter
  // with ignore_case) and which two bytes do; and a few ranges of byte
  // values that hold every first byte, tested sixteen places at a time
  // (none when they would hold most bytes).
  std::array<bool, 256> starts_{};
  std::vector<std::uint64_t> two_;  // bit (a << 8 | b)
  struct Range {
    unsigned char low;
    unsigned char size;  // values from low on, at most 128
  };
  std::vector<Range> ranges_;
};

}  // namespace kelvrep
