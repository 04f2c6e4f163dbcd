#include "platform/flush_ring.h"

namespace kelvrep {

// Windows flushes with FlushFileBuffers, one call a file: threads take them.
std::unique_ptr<FlushRing> FlushRing::open(unsigned) { return nullptr; }

}  // namespace kelvrep
