#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kelvrep {

// Values by sequence number, from a lowest one on that only ever rises:
// each in the slot of its number modulo a size that is a power of two,
// grown to hold the farthest one put. Putting and taking allocate nothing
// once the size is reached, as a tree's nodes would for every value.
template <class T>
class SeqSlots {
 public:
  // The lowest number that may be held; those below it are gone.
  std::size_t low() const { return low_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  bool has(std::size_t seq) const { return seq >= low_ && seq - low_ < slots_.size() && slots_[slot(seq)].has_value(); }
  // seq is at least low().
  void put(std::size_t seq, T value) {
    if (seq - low_ >= slots_.size()) grow(seq - low_ + 1);
    std::optional<T>& s = slots_[slot(seq)];
    if (!s) ++count_;
    s.emplace(std::move(value));
  }
  // seq is held.
  T take(std::size_t seq) {
    std::optional<T>& s = slots_[slot(seq)];
    T value = std::move(*s);
    s.reset();
    --count_;
    return value;
  }
  // Nothing below seq is held any more, nor will be; low() rises to it.
  // Those held below it are given to drop, lowest first.
  template <class Drop>
  void forget_below(std::size_t seq, Drop&& drop) {
    for (; low_ < seq && count_ > 0; ++low_) {
      if (has(low_)) drop(take(low_));
    }
    if (low_ < seq) low_ = seq;
  }
  // Gives every value held to drop, lowest first, and starts again from
  // low, which may be lower than before.
  template <class Drop>
  void restart(std::size_t low, Drop&& drop) {
    for (std::size_t seq = low_; count_ > 0 && seq - low_ < slots_.size(); ++seq) {
      if (has(seq)) drop(take(seq));
    }
    low_ = low;
  }

 private:
  std::size_t slot(std::size_t seq) const { return seq & (slots_.size() - 1); }
  void grow(std::size_t span) {
    std::size_t n = slots_.empty() ? 64 : slots_.size();
    while (n < span) n *= 2;
    std::vector<std::optional<T>> bigger(n);
    for (std::size_t seq = low_; seq - low_ < slots_.size(); ++seq) {
      std::optional<T>& s = slots_[slot(seq)];
      if (s) bigger[seq & (n - 1)] = std::move(s);
    }
    slots_ = std::move(bigger);
  }

  std::vector<std::optional<T>> slots_;
  std::size_t low_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kelvrep
