#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/byte_io.h"

namespace test {

// A whole input in memory, given as one mapped block; data must outlive
// the pass.
struct MappedSource : kelvrep::ByteSource {
  std::string_view data;
  std::size_t read(unsigned char*, std::size_t) override { return 0; }
  bool at_end() const override { return true; }
  bool failed() const override { return false; }
  const unsigned char* mapped(std::uint64_t& size) override {
    size = data.size();
    return reinterpret_cast<const unsigned char*>(data.data());
  }
};

// What a pass writes, kept in memory.
struct StringSink : kelvrep::ByteSink {
  std::string data;
  void write(const unsigned char* buf, std::size_t n) override { data.append(reinterpret_cast<const char*>(buf), n); }
  bool failed() const override { return false; }
};

}  // namespace test
