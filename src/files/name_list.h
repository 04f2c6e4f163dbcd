#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// The names of a list that ends each with a NUL (find -print0, git
// ls-files -z), read as they come from a file or a pipe: what is held is
// one block and one name, however long the list. A last name without its
// NUL is taken too. An empty name, or one longer than longest bytes, says
// the list is not what it should be (lines, say): it ends the list.
class NameList {
 public:
  NameList(NativeHandle in, std::size_t longest);

  enum class [[nodiscard]] Step{name, end, empty, too_long, failed};
  // The next name, in name(); or the end; or what is wrong with the list
  // at position(); or failed, with the reason in error().
  Step next();

  const std::string& name() const { return name_; }
  // The name's place in the list, from 1.
  std::uint64_t position() const { return position_; }
  // too_long: how many bytes the name has.
  std::uint64_t length() const { return length_; }
  SysError error() const { return in_.error(); }

 private:
  bool fill();

  InStream in_;
  std::size_t longest_;
  std::vector<char> block_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::string name_;
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
  bool done_ = false;
};

}  // namespace kelvrep
