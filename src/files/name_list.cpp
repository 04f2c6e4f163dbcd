#include "files/name_list.h"

#include <cstring>

namespace kelvrep {

namespace {

// Read at a time: a list from a pipe gives what has come so far instead.
constexpr std::size_t LIST_BLOCK = std::size_t{64} * 1024;

}  // namespace

NameList::NameList(NativeHandle in, std::size_t longest) : in_(in), longest_(longest), block_(LIST_BLOCK) {
  // A producer such as find is slow: each name is done as it comes.
  in_.stop_when_idle();
}

bool NameList::fill() {
  at_ = 0;
  end_ = in_.read(block_.data(), block_.size());
  return end_ > 0;
}

NameList::Step NameList::next() {
  if (done_) return Step::end;
  name_.clear();
  length_ = 0;
  ++position_;
  for (;;) {
    if (at_ == end_ && !fill()) {
      done_ = true;
      if (in_.error()) return Step::failed;
      if (length_ == 0) return Step::end;
      break;  // the last name, without its NUL
    }
    const char* from = block_.data() + at_;
    const void* nul = std::memchr(from, '\0', end_ - at_);
    const std::size_t n = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - from) : end_ - at_;
    // Past the longest a name may be, only its length is kept.
    if (length_ + n <= longest_) name_.append(from, n);
    length_ += n;
    at_ += n;
    if (nul != nullptr) {
      ++at_;
      break;
    }
  }
  if (length_ == 0) {
    done_ = true;
    return Step::empty;
  }
  if (length_ > longest_) {
    done_ = true;
    return Step::too_long;
  }
  return Step::name;
}

}  // namespace kelvrep
