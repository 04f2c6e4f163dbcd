#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/process_stream.h"

namespace kelvrep {

// A unified diff's shape, as GNU diff -u makes it: three lines of context,
// and changes at most twice that apart share a hunk.
constexpr std::size_t DIFF_CONTEXT = 3;
// An input with a NUL in its first BINARY_PROBE bytes, or a line (on
// either side) longer than LONGEST_TEXT_LINE bytes, is not text.
constexpr std::uint64_t BINARY_PROBE = 8192;
constexpr std::size_t LONGEST_TEXT_LINE = 65536;
// The most a hunk holds of its lines (their bytes and where each ends)
// before it is streamed instead.
constexpr std::size_t DIFF_HOLD = std::size_t{1} << 20;

// Where a diff goes, line by line.
class DiffOutput {
 public:
  // Before the first hunk: the file's two header lines.
  virtual void begin() = 0;
  // A line as it is, with its LF: a hunk header, or the mark of a line
  // without one.
  virtual void text(std::string_view line) = 0;
  // A line of a hunk: kind is ' ', '-' or '+', content the line's bytes
  // without its LF.
  virtual void line(char kind, std::string_view content) = 0;

 protected:
  ~DiffOutput() = default;
};

// What a first scan of an input finds of its diff, for scans that then
// print it within a bound: each hunk that would hold more than cap bytes of
// its lines, by its number, with the counts its header needs before its
// first line; and each change whose added lines alone pass cap (they follow
// all its removed lines, so they are scanned again in a pass of their own).
// Each entry stands for at least cap bytes of input, so there are at most
// the input's size / cap of them.
struct DiffPlan {
  struct Big {
    std::uint64_t hunk;
    std::uint64_t old_len, new_len;
  };
  std::size_t cap = DIFF_HOLD;
  std::vector<Big> big;
  std::vector<std::uint64_t> replays;  // change numbers, in order
  // The scans that print the diff: one, and one more for each replay.
  std::size_t passes() const { return replays.size() + 1; }
};

// Makes the unified diff of a pass's input and its output from what the
// pass tells of its input: the bytes kept and the occurrences replaced,
// and by what. The new lines are rebuilt here; only the lines of the
// current hunk are held (and up to DIFF_CONTEXT before one), and each hunk goes out
// once the next change is too far away to join it. A line is the bytes up
// to and including an LF; an occurrence may join lines or split them. An
// input found not to be text drops what is held and gives nothing more.
// Without out, only finds whether the input is text, and with plan also
// fills it. With out and plan, scan number pass of plan.passes() writes its
// share of the diff: the first from the start up to the removed lines of
// the first replayed change, the next from that change's added lines up to
// the removed lines of the second, and so on; a hunk plan names as big gets
// its header from the plan and its lines are written as they come.
// Together they write what one scan without a plan writes. An input that
// does not fit the plan (it changed since) stops the diff: mismatch().
class UnifiedDiff final : public PassObserver {
 public:
  explicit UnifiedDiff(DiffOutput* out, DiffPlan* plan = nullptr, std::size_t pass = 0);

  void kept(const unsigned char* p, std::size_t n) override;
  void replaced(const unsigned char* p, std::size_t n, const unsigned char* r, std::size_t k) override;
  // At the end of the input: the last hunk goes out.
  void finish();

  bool text() const { return !binary_; }
  // With out and plan: the input was not what the plan was made of, and
  // what went out is cut where that was seen.
  bool mismatch() const { return mismatch_; }

 private:
  // Lines of one kind or several, with their LFs (the last may have none).
  // Without hold, only counted.
  struct Lines {
    std::string bytes;
    std::vector<std::pair<char, std::size_t>> ends;  // kind, end in bytes
    bool hold = true;
    std::uint64_t count = 0;
    std::uint64_t held = 0;  // what the lines take when held
    void add(char kind, std::string_view line);
    void append(const Lines& other);
    void clear() {
      bytes.clear();
      ends.clear();
      count = held = 0;
    }
    std::uint64_t size() const { return count; }
  };

  bool tracking() const { return out_ != nullptr || plan_ != nullptr; }
  bool printing() const { return out_ != nullptr && plan_ != nullptr; }
  void drop();
  void not_text();
  void stop();
  void put(char kind, std::string_view line);
  void header(std::uint64_t old_len, std::uint64_t new_len);
  void hunk_line(char kind, std::string_view line);
  bool within(char kind);
  void check_held();
  void open_hunk();
  void check_probe(const unsigned char* p, std::size_t n);
  // Old and new are both at the start of a line: what came since is one
  // unchanged line or a change.
  void aligned();
  void context(std::string_view line);
  void change(std::string_view old_lines, std::string_view new_lines);
  void settle_change();
  void put_hunk();

  DiffOutput* const out_;
  DiffPlan* const plan_;
  const std::size_t pass_;
  bool binary_ = false;
  bool mismatch_ = false;
  bool begun_ = false;
  // Whether what is made now is this scan's to write.
  bool live_ = true;
  std::uint64_t offset_ = 0;  // input bytes seen
  std::size_t old_line_ = 0;  // length of the current line on each side
  std::size_t new_line_ = 0;
  // Since the last point where both sides were at a line start: the old
  // bytes, and if an occurrence came (changed), the new ones.
  std::string old_part_;
  std::string new_part_;
  bool changed_ = false;
  // Complete lines before the current part, on each side.
  std::uint64_t old_no_ = 0;
  std::uint64_t new_no_ = 0;
  // Unchanged lines just before, while no hunk is open; in one, those
  // since its last change.
  std::vector<std::string> lead_;
  std::vector<std::string> gap_;
  bool open_ = false;
  Lines hunk_;
  Lines minus_, plus_;  // the change under way, its removed lines before its added
  std::uint64_t old_start_ = 0, new_start_ = 0, old_len_ = 0, new_len_ = 0;
  // Hunks and changes begun so far; the plan's next entries.
  std::uint64_t hunks_ = 0, changes_ = 0;
  std::size_t next_big_ = 0, next_replay_ = 0;
  // The open hunk is big: written as it is made, not held.
  const DiffPlan::Big* big_ = nullptr;
  std::uint64_t big_old_ = 0, big_new_ = 0;  // its lines so far
  bool held_past_ = false;                   // planning: the open hunk has held more than cap
  // The change under way: one of the plan's replays; its added lines are
  // this scan's to write; its removed lines are the last this scan writes.
  bool in_change_ = false, replay_ = false, plus_live_ = false, minus_last_ = false;
};

}  // namespace kelvrep
