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

UnifiedDiff::UnifiedDiff(DiffOutput* out, DiffPlan* plan, std::size_t pass) : out_(out), plan_(plan), pass_(pass) {
  // Only the first scan writes from the start; the headers are its.
  live_ = out_ != nullptr && pass_ == 0;
  begun_ = pass_ > 0;
}

void UnifiedDiff::Lines::add(char kind, std::string_view line) {
  ++count;
  held += line.size() + sizeof ends[0];
  if (!hold) return;
  bytes.append(line);
  ends.emplace_back(kind, bytes.size());
}

void UnifiedDiff::Lines::append(const Lines& other) {
  count += other.count;
  held += other.held;
  if (!hold) return;
  const std::size_t base = bytes.size();
  bytes += other.bytes;
  for (const auto& [kind, end] : other.ends) ends.emplace_back(kind, base + end);
}

void UnifiedDiff::drop() {
  // Nothing held is wanted any more.
  old_part_ = std::string();
  new_part_ = std::string();
  lead_ = {};
  gap_ = {};
  hunk_ = {};
  minus_ = {};
  plus_ = {};
}

void UnifiedDiff::not_text() {
  binary_ = true;
  // The plan was made of a text.
  if (printing()) mismatch_ = true;
  drop();
}

void UnifiedDiff::stop() {
  binary_ = true;
  mismatch_ = true;
  drop();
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
    if (tracking()) {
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
  if (binary_ || !tracking()) return;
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
      // Stopped, nothing held is left to look at.
      if (binary_) return;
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
    while (!after.empty() && !binary_) {
      const std::string_view line = first_line(after);
      context(line);
      after.remove_prefix(line.size());
    }
  }
  old_part_.clear();
  new_part_.clear();
  changed_ = false;
}

void UnifiedDiff::put(char kind, std::string_view l) {
  if (!l.empty() && l.back() == '\n') {
    out_->line(kind, l.substr(0, l.size() - 1));
  } else {
    out_->line(kind, l);
    out_->text("\\ No newline at end of file\n");
  }
}

void UnifiedDiff::header(std::uint64_t old_len, std::uint64_t new_len) {
  if (!begun_) {
    out_->begin();
    begun_ = true;
  }
  out_->text("@@ -" + range(old_start_, old_len) + " +" + range(new_start_, new_len) + " @@\n");
}

// A line of the open hunk outside the change under way.
void UnifiedDiff::hunk_line(char kind, std::string_view line) {
  if (big_ != nullptr) {
    if (within(kind) && live_) put(kind, line);
    return;
  }
  hunk_.add(kind, line);
  check_held();
}

// Counts a line of a big hunk: whether it is within its header's counts,
// which went out before it.
bool UnifiedDiff::within(char kind) {
  if (kind != '+') ++big_old_;
  if (kind != '-') ++big_new_;
  if (big_old_ <= big_->old_len && big_new_ <= big_->new_len) return true;
  stop();
  return false;
}

void UnifiedDiff::check_held() {
  if (plan_ == nullptr || big_ != nullptr) return;
  if (hunk_.held + minus_.held + plus_.held <= plan_->cap) return;
  if (out_ == nullptr) {
    held_past_ = true;
  } else {
    // The plan has this hunk small: the input is not what it was.
    stop();
  }
}

void UnifiedDiff::open_hunk() {
  open_ = true;
  ++hunks_;
  old_start_ = old_no_ - lead_.size() + 1;
  new_start_ = new_no_ - lead_.size() + 1;
  old_len_ = new_len_ = lead_.size();
  held_past_ = false;
  big_ = nullptr;
  if (printing() && next_big_ < plan_->big.size() && plan_->big[next_big_].hunk == hunks_) {
    big_ = &plan_->big[next_big_++];
  }
  // Held only to be written: not while planning, nor by a scan that does
  // not write this hunk; a big one holds only the added lines of a change.
  hunk_.hold = minus_.hold = plus_.hold = out_ != nullptr && live_;
  big_old_ = big_new_ = 0;
  if (big_ != nullptr && live_) header(big_->old_len, big_->new_len);
  for (std::size_t i = 0; i < lead_.size() && !binary_; ++i) hunk_line(' ', lead_[i]);
  lead_.clear();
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
  if (binary_) return;
  gap_.emplace_back(line);
  if (gap_.size() <= 2 * DIFF_CONTEXT) return;
  // Too far from the next change to share a hunk with it.
  for (std::size_t i = 0; i < DIFF_CONTEXT && !binary_; ++i) hunk_line(' ', gap_[i]);
  old_len_ += DIFF_CONTEXT;
  new_len_ += DIFF_CONTEXT;
  put_hunk();
  if (binary_) return;
  lead_.assign(std::make_move_iterator(gap_.end() - DIFF_CONTEXT), std::make_move_iterator(gap_.end()));
  gap_.clear();
}

void UnifiedDiff::change(std::string_view old_lines, std::string_view new_lines) {
  if (!open_) {
    open_hunk();
  } else {
    for (std::size_t i = 0; i < gap_.size() && !binary_; ++i) hunk_line(' ', gap_[i]);
    old_len_ += gap_.size();
    new_len_ += gap_.size();
    gap_.clear();
  }
  if (binary_) return;
  // Next to the change before, with no unchanged line between: one change,
  // all its removed lines before its added ones.
  if (!in_change_) {
    in_change_ = true;
    ++changes_;
    replay_ = plus_live_ = minus_last_ = false;
    if (printing() && next_replay_ < plan_->replays.size() && plan_->replays[next_replay_] == changes_) {
      replay_ = true;
      plus_live_ = next_replay_ + 1 == pass_;
      minus_last_ = next_replay_ == pass_;
      ++next_replay_;
      // A change whose added lines need a scan of their own is in a big hunk.
      if (big_ == nullptr) {
        stop();
        return;
      }
    }
  }
  const std::uint64_t o = line_count(old_lines), n = line_count(new_lines);
  for (std::string_view s = old_lines; !s.empty();) {
    const std::string_view l = first_line(s);
    s.remove_prefix(l.size());
    if (big_ != nullptr) {
      if (!within('-')) return;
      if (live_) put('-', l);
    } else {
      minus_.add('-', l);
    }
  }
  for (std::string_view s = new_lines; !s.empty();) {
    const std::string_view l = first_line(s);
    s.remove_prefix(l.size());
    if (replay_) {
      // Written in a scan of their own, after every removed line.
      if (!within('+')) return;
      if (plus_live_) put('+', l);
    } else {
      plus_.add('+', l);
    }
  }
  old_no_ += o;
  new_no_ += n;
  old_len_ += o;
  new_len_ += n;
  check_held();
  // Planned to be held, the added lines of a change in a big hunk must fit.
  if (big_ != nullptr && plus_.held > plan_->cap) stop();
}

void UnifiedDiff::settle_change() {
  if (!in_change_) return;
  in_change_ = false;
  if (plan_ != nullptr && out_ == nullptr && plus_.held > plan_->cap) plan_->replays.push_back(changes_);
  if (big_ != nullptr) {
    if (live_) {
      for (std::size_t from = 0; const auto& [kind, end] : plus_.ends) {
        if (!within(kind)) return;
        put(kind, std::string_view(plus_.bytes).substr(from, end - from));
        from = end;
      }
    } else if ((big_new_ += plus_.size()) > big_->new_len) {
      stop();
      return;
    }
    // Past the replayed change's added lines the next scan takes over;
    // after them, this one does.
    if (minus_last_) live_ = false;
    if (plus_live_) live_ = true;
    plus_.hold = live_;
  } else {
    hunk_.append(minus_);
    hunk_.append(plus_);
  }
  minus_.clear();
  plus_.clear();
}

void UnifiedDiff::put_hunk() {
  settle_change();
  if (binary_) return;
  if (big_ != nullptr) {
    // Its header went out with the plan's counts: the lines must have
    // come to them.
    if (old_len_ != big_->old_len || new_len_ != big_->new_len) {
      stop();
      return;
    }
  } else if (out_ != nullptr && live_) {
    header(old_len_, new_len_);
    std::size_t from = 0;
    const std::string_view bytes = hunk_.bytes;
    for (const auto& [kind, end] : hunk_.ends) {
      put(kind, bytes.substr(from, end - from));
      from = end;
    }
  } else if (out_ == nullptr && held_past_) {
    plan_->big.push_back({hunks_, old_len_, new_len_});
  }
  hunk_.clear();
  open_ = false;
  big_ = nullptr;
}

void UnifiedDiff::finish() {
  if (binary_ || !tracking()) return;
  // The last line, without an LF.
  if (!old_part_.empty()) aligned();
  if (open_) {
    settle_change();
    const std::size_t trailing = std::min(gap_.size(), DIFF_CONTEXT);
    for (std::size_t i = 0; i < trailing && !binary_; ++i) hunk_line(' ', gap_[i]);
    old_len_ += trailing;
    new_len_ += trailing;
    gap_.clear();
    put_hunk();
  }
  // Every hunk and change the plan tells of must have been met.
  if (!binary_ && printing() && (next_big_ != plan_->big.size() || next_replay_ != plan_->replays.size())) stop();
}

}  // namespace kelvrep
