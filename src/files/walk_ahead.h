#pragma once

#include <thread>

#include "files/look_ahead.h"
#include "files/tree_walker.h"

namespace kelvrep {

// Runs the walk of a tree on a thread of its own, ahead of the thread that
// commits, and queues whatever it meets with the workers, in its order: so
// the files of the next directories are being prepared while those before
// them are renamed, and the thread that commits takes each directory, or
// failure, from the queue in its turn (Preparers::next_ahead). The queue
// bounds how far ahead it runs, and so the directories it holds open. It
// stops where the walk ends, or where the caller gives it up. Where no
// thread can be had, nothing is queued and running() is false: the caller
// then walks in its turn.
class WalkAhead {
 public:
  WalkAhead(LookAhead::Pool& pool, TreeWalker& walker);
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  bool running() const { return thread_.joinable(); }

 private:
  void walk();

  LookAhead::Pool& pool_;
  TreeWalker& walker_;
  std::thread thread_;
};

}  // namespace kelvrep
