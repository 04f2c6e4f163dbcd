#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/byte_io.h"
#include "engine/process_stream.h"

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

// Rebuilds the input and the output from what a pass tells its observer.
struct Rebuild final : kelvrep::PassObserver {
  std::string in, out;
  void kept(const unsigned char* p, std::size_t n) override {
    in.append(reinterpret_cast<const char*>(p), n);
    out.append(reinterpret_cast<const char*>(p), n);
  }
  void replaced(const unsigned char* p, std::size_t n, const unsigned char* r, std::size_t k) override {
    in.append(reinterpret_cast<const char*>(p), n);
    out.append(reinterpret_cast<const char*>(r), k);
  }
};

}  // namespace test
