#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/byte_io.h"

namespace kelvrep {

// Writes a pass's output on a thread of its own, so that the scan of the
// next block and the system's copy of the last one into the file run at
// once. The pass hands its buffer over and goes on in a spare one; what is
// handed over is written in order. A write given straight to it waits for
// everything before it and is made on the caller's thread, so the last one
// ends the output with nothing left behind.
//
// The thread is started at the first hand-over, with interruptions held
// back, which it keeps: they are taken where the clean-up knows the file.
// Without the memory or the thread, it writes at once as a plain sink.
class WriteBehind final : public ByteSink {
 public:
  explicit WriteBehind(ByteSink& to) : to_(to) {}
  ~WriteBehind() override;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  void write(const unsigned char* buf, std::size_t n) override;
  bool failed() const override;
  SysError error() const override { return to_.error(); }
  bool read_failed() const override { return to_.read_failed(); }
  unsigned char* hand_over(unsigned char* buf, std::size_t n, std::size_t held) override;
  void settle() override;
  bool takes_same() const override { return to_.takes_same(); }
  // Goes with the block handed over next, to be told when it is written.
  void same_blocks(const SameBlocks& same) override {
    next_same_ = same;
    has_same_ = true;
  }

 private:
  // Buffers besides the pass's own: a megabyte of output may wait to be
  // written, so that the scan does not stop each time the system takes
  // longer over a write. (Two made a CR LF file 10% slower; six put a run
  // over 6 MB.)
  static constexpr std::size_t SPARES = 4;
  struct Block {
    unsigned char* buf;
    std::size_t n;
    bool has_same;
    SameBlocks same;
  };

  bool start(const unsigned char* like);
  void run();

  ByteSink& to_;
  std::unique_ptr<unsigned char[]> mem_;
  std::thread thread_;
  bool plain_ = false;     // no thread could be had: written at once
  bool has_same_ = false;  // the pass's thread's alone
  SameBlocks next_same_;

  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // a block to write, or the end
  std::condition_variable done_cv_;  // a block written
  std::vector<Block> queue_;         // in order; the first is being written
  std::vector<unsigned char*> free_;
  bool failed_ = false;
  bool stop_ = false;
};

}  // namespace kelvrep
