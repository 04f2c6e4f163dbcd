#pragma once

#include <cstddef>

namespace kelvrep {

// How far the workers may run ahead of the caller.
struct PreparerLimits {
  std::size_t batch = 4;         // jobs a worker takes at a time
  std::size_t window = 256;      // heavy results (see Preparers) held or under way at most
  std::size_t max_ahead = 4096;  // jobs of the units queued ahead, at most
  std::size_t max_units = 48;    // units queued ahead at most
};

}  // namespace kelvrep
