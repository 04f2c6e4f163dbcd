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

// Makes the unified diff of a pass's input and its output from what the
// pass tells of its input: the bytes kept and the occurrences replaced by
// repl. The new lines are rebuilt here; only the lines of the current hunk
// are held (and up to DIFF_CONTEXT before one), and each hunk goes out
// once the next change is too far away to join it. A line is the bytes up
// to and including an LF; an occurrence may join lines or split them. An
// input found not to be text drops what is held and gives nothing more.
// Without out, only finds whether the input is text.
class UnifiedDiff final : public PassObserver {
 public:
  explicit UnifiedDiff(DiffOutput* out) : out_(out) {}

  void kept(const unsigned char* p, std::size_t n) override;
  void replaced(const unsigned char* p, std::size_t n, const unsigned char* r, std::size_t k) override;
  // At the end of the input: the last hunk goes out.
  void finish();

  bool text() const { return !binary_; }
  // Whether any hunk went out.
  bool any() const { return begun_; }

 private:
  // Lines of one kind or several, with their LFs (the last may have none).
  struct Lines {
    std::string bytes;
    std::vector<std::pair<char, std::size_t>> ends;  // kind, end in bytes
    void add(char kind, std::string_view line);
    void add_all(char kind, std::string_view lines);
    void append(const Lines& other);
    void clear() {
      bytes.clear();
      ends.clear();
    }
    std::size_t size() const { return ends.size(); }
  };

  void not_text();
  void check_probe(const unsigned char* p, std::size_t n);
  // Old and new are both at the start of a line: what came since is one
  // unchanged line or a change.
  void aligned();
  void context(std::string_view line);
  void change(std::string_view old_lines, std::string_view new_lines);
  void settle_change();
  void put_hunk();

  DiffOutput* const out_;
  bool binary_ = false;
  bool begun_ = false;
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
};

}  // namespace kelvrep
