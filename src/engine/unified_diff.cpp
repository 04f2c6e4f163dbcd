#include "engine/unified_diff.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kelvrep {

namespace {

// Adds the bytes p[0, n) to a line of length len: whether a line then
// grows past the longest a text has.
bool too_long(std::size_t& len, const unsigned char* p, std::size_t n) {
  for (;;) {
    const auto* q = static_cast<const unsigned char*>(std::memchr(p, '\n', n));
    if (q == nullptr) {
      len += n;
      return len > LONGEST_TEXT_LINE;
    }
    const auto seg = static_cast<std::size_t>(q - p);
    if (len + seg > LONGEST_TEXT_LINE) return true;
    len = 0;
    p = q + 1;
    n -= seg + 1;
  }
}

// The first line of s, with its LF; the last, with its LF if it has one.
std::string_view first_line(std::string_view s) {
  const std::size_t lf = s.find('\n');
  return lf == std::string_view::npos ? s : s.substr(0, lf + 1);
}

std::string_view last_line(std::string_view s) {
  if (s.size() < 2) return s;
  const std::size_t lf = s.rfind('\n', s.size() - 2);
  return lf == std::string_view::npos ? s : s.substr(lf + 1);
}

std::uint64_t line_count(std::string_view s) {
  const auto lfs = static_cast<std::uint64_t>(std::count(s.begin(), s.end(), '\n'));
  return lfs + (!s.empty() && s.back() != '\n' ? 1 : 0);
}

// One side of a hunk header as GNU diff writes it: "l,s", "l" for one
// line, and for none the line before.
std::string range(std::uint64_t start, std::uint64_t len) {
  char buf[48];
  if (len == 1) {
    std::snprintf(buf, sizeof buf, "%" PRIu64, start);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ",%" PRIu64, len == 0 ? start - 1 : start, len);
  }
  return buf;
}

}  // namespace

void UnifiedDiff::Lines::add(char kind, std::string_view line) {
  bytes.append(line);
  ends.emplace_back(kind, bytes.size());
}

void UnifiedDiff::Lines::add_all(char kind, std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t lf = lines.find('\n');
    const std::size_t len = lf == std::string_view::npos ? lines.size() : lf + 1;
    add(kind, lines.substr(0, len));
    lines.remove_prefix(len);
  }
}

void UnifiedDiff::Lines::append(const Lines& other) {
  const std::size_t base = bytes.size();
  bytes += other.bytes;
  for (const auto& [kind, end] : other.ends) ends.emplace_back(kind, base + end);
}

void UnifiedDiff::not_text() {
  binary_ = true;
  // Nothing held is wanted any more.
  old_part_ = std::string();
  new_part_ = std::string();
  lead_ = {};
  gap_ = {};
  hunk_ = {};
  minus_ = {};
  plus_ = {};
}

void UnifiedDiff::check_probe(const unsigned char* p, std::size_t n) {
  if (offset_ < BINARY_PROBE) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, BINARY_PROBE - offset_));
    if (std::memchr(p, 0, k) != nullptr) not_text();
  }
  offset_ += n;
}

void UnifiedDiff::kept(const unsigned char* p, std::size_t n) {
  if (binary_) return;
  check_probe(p, n);
  while (n > 0 && !binary_) {
    const auto* q = static_cast<const unsigned char*>(std::memchr(p, '\n', n));
    const std::size_t seg = q != nullptr ? static_cast<std::size_t>(q - p) + 1 : n;
    const std::size_t content = q != nullptr ? seg - 1 : seg;
    if (old_line_ + content > LONGEST_TEXT_LINE || new_line_ + content > LONGEST_TEXT_LINE) {
      not_text();
      return;
    }
    old_line_ = q != nullptr ? 0 : old_line_ + seg;
    new_line_ = q != nullptr ? 0 : new_line_ + seg;
    if (out_ != nullptr) {
      old_part_.append(reinterpret_cast<const char*>(p), seg);
      if (changed_) new_part_.append(reinterpret_cast<const char*>(p), seg);
      // An LF kept ends a line on both sides.
      if (q != nullptr) aligned();
    }
    p += seg;
    n -= seg;
  }
}

void UnifiedDiff::replaced(const unsigned char* p, std::size_t n, const unsigned char* r, std::size_t k) {
  if (binary_) return;
  check_probe(p, n);
  if (too_long(old_line_, p, n) || too_long(new_line_, r, k)) {
    not_text();
  }
  if (binary_ || out_ == nullptr) return;
  if (!changed_) {
    new_part_ = old_part_;
    changed_ = true;
  }
  old_part_.append(reinterpret_cast<const char*>(p), n);
  new_part_.append(reinterpret_cast<const char*>(r), k);
  if (old_part_.back() == '\n' && (new_part_.empty() || new_part_.back() == '\n')) aligned();
}

void UnifiedDiff::aligned() {
  if (!changed_) {
    context(old_part_);
  } else {
    // Whole lines that came out as they were, before and after what did
    // not (an occurrence that ends a line's LF leaves that line as it
    // was), are context, as diff shows them.
    std::string_view o = old_part_, n = new_part_;
    for (;;) {
      const std::string_view line = first_line(o);
      if (line.empty() || line.back() != '\n' || first_line(n) != line) break;
      context(line);
      o.remove_prefix(line.size());
      n.remove_prefix(line.size());
    }
    std::size_t same_after = 0;
    for (std::string_view ot = o, nt = n; !ot.empty() && last_line(ot) == last_line(nt);) {
      const std::size_t len = last_line(ot).size();
      ot.remove_suffix(len);
      nt.remove_suffix(len);
      ++same_after;
    }
    std::string_view after = o;
    for (std::size_t i = 0; i < same_after; ++i) {
      const std::size_t len = last_line(o).size();
      o.remove_suffix(len);
      n.remove_suffix(len);
    }
    after.remove_prefix(o.size());
    if (!o.empty() || !n.empty()) change(o, n);
    while (!after.empty()) {
      const std::string_view line = first_line(after);
      context(line);
      after.remove_prefix(line.size());
    }
  }
  old_part_.clear();
  new_part_.clear();
  changed_ = false;
}

void UnifiedDiff::context(std::string_view line) {
  ++old_no_;
  ++new_no_;
  if (!open_) {
    if (lead_.size() < DIFF_CONTEXT) {
      lead_.emplace_back(line);
    } else {
      std::rotate(lead_.begin(), lead_.begin() + 1, lead_.end());
      lead_.back().assign(line);
    }
    return;
  }
  settle_change();
  gap_.emplace_back(line);
  if (gap_.size() <= 2 * DIFF_CONTEXT) return;
  // Too far from the next change to share a hunk with it.
  for (std::size_t i = 0; i < DIFF_CONTEXT; ++i) hunk_.add(' ', gap_[i]);
  old_len_ += DIFF_CONTEXT;
  new_len_ += DIFF_CONTEXT;
  put_hunk();
  lead_.assign(std::make_move_iterator(gap_.end() - DIFF_CONTEXT), std::make_move_iterator(gap_.end()));
  gap_.clear();
}

void UnifiedDiff::change(std::string_view old_lines, std::string_view new_lines) {
  if (!open_) {
    open_ = true;
    old_start_ = old_no_ - lead_.size() + 1;
    new_start_ = new_no_ - lead_.size() + 1;
    old_len_ = new_len_ = lead_.size();
    for (const std::string& l : lead_) hunk_.add(' ', l);
    lead_.clear();
  } else {
    for (const std::string& l : gap_) hunk_.add(' ', l);
    old_len_ += gap_.size();
    new_len_ += gap_.size();
    gap_.clear();
  }
  // Next to the change before, with no unchanged line between: one change,
  // all its removed lines before its added ones.
  minus_.add_all('-', old_lines);
  plus_.add_all('+', new_lines);
  const std::uint64_t o = line_count(old_lines), n = line_count(new_lines);
  old_no_ += o;
  new_no_ += n;
  old_len_ += o;
  new_len_ += n;
}

void UnifiedDiff::settle_change() {
  if (minus_.size() + plus_.size() == 0) return;
  hunk_.append(minus_);
  hunk_.append(plus_);
  minus_.clear();
  plus_.clear();
}

void UnifiedDiff::put_hunk() {
  settle_change();
  if (!begun_) {
    out_->begin();
    begun_ = true;
  }
  out_->text("@@ -" + range(old_start_, old_len_) + " +" + range(new_start_, new_len_) + " @@\n");
  std::size_t from = 0;
  const std::string_view bytes = hunk_.bytes;
  for (const auto& [kind, end] : hunk_.ends) {
    const std::string_view l = bytes.substr(from, end - from);
    from = end;
    if (!l.empty() && l.back() == '\n') {
      out_->line(kind, l.substr(0, l.size() - 1));
    } else {
      out_->line(kind, l);
      out_->text("\\ No newline at end of file\n");
    }
  }
  hunk_.clear();
  open_ = false;
}

void UnifiedDiff::finish() {
  if (binary_ || out_ == nullptr) return;
  // The last line, without an LF.
  if (!old_part_.empty()) aligned();
  if (!open_) return;
  settle_change();
  const std::size_t trailing = std::min(gap_.size(), DIFF_CONTEXT);
  for (std::size_t i = 0; i < trailing; ++i) hunk_.add(' ', gap_[i]);
  old_len_ += trailing;
  new_len_ += trailing;
  gap_.clear();
  put_hunk();
}

}  // namespace kelvrep
