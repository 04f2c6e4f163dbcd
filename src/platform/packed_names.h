#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kelvrep {

// A directory's names, held packed: their bytes one after another, each
// ending in a NUL, and where each begins. A name costs its length and
// five bytes, not a string's 32 and whatever a longer one takes besides,
// so that a directory of a few hundred thousand files, listed by the walk
// and held while it waits for its turn, stays within a few megabytes.
class PackedNames {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const PackedNames* names, std::size_t i) : names_(names), i_(i) {}
    std::string_view operator*() const { return (*names_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const PackedNames* names_ = nullptr;
    std::size_t i_ = 0;
  };

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  std::string_view operator[](std::size_t i) const { return bytes_.data() + starts_[i]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

  // A name holds no NUL: the system's names cannot.
  void push_back(std::string_view name) {
    if (bytes_.size() + name.size() + 1 > UINT32_MAX) throw std::bad_alloc();
    starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
    bytes_.append(name);
    bytes_.push_back('\0');
  }
  void clear() {
    bytes_.clear();
    starts_.clear();
  }
  // Puts the names in the order of less, which is given each name's bytes
  // up to its NUL: no length is looked for, as a string_view would.
  template <class Less>
  void sort_by(Less less) {
    const char* const bytes = bytes_.data();
    std::sort(starts_.begin(), starts_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return less(bytes + a, bytes + b); });
  }
  // Puts the names in the order given: order[k] is the one to come kth.
  void reorder(const std::vector<std::size_t>& order) {
    std::vector<std::uint32_t> starts(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) starts[k] = starts_[order[k]];
    starts_ = std::move(starts);
  }

  // The same names in the same order.
  bool operator==(const PackedNames& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
      if ((*this)[i] != other[i]) return false;
    }
    return true;
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace kelvrep
