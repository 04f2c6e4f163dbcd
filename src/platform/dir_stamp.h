#pragma once

#include <cstdint>

#include "platform/byte_stream.h"
#include "platform/sys_error.h"

namespace kelvrep {

// What a directory says of its last change: a name made, removed or
// renamed in it changes its modification time, and that and any change of
// its attributes its change time. A listing of it stands while both stay
// as they were when it was read.
struct DirStamp {
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

// The time now on the clock the file system stamps with (on Linux the
// coarse real-time clock, which a change made now would be stamped with
// too), read before the stamp of a listing is taken. Where stamps cannot
// be trusted, none is ever older than this moment.
std::int64_t stamp_clock_ns();

// The stamp of the directory open as dir; gone: it was removed meanwhile
// (no name leads to it any more).
SysError dir_stamp(const FileHandle& dir, DirStamp& stamp, bool& gone);

// Whether stamps say anything here: where they do not, a listing made
// ahead of its turn stands never, and a tree is better listed in its turn.
bool dir_stamps_trusted();

// Whether a listing of a directory whose stamp was then, read at the
// moment listed_at (stamp_clock_ns() before the stamp), still holds the
// directory's names, its stamp being now. A stamp equal to the moment of
// the listing, or after it, could hide a change made in the same tick of
// the clock, after the listing: that listing is "racy", and counts as
// stale. A file system that keeps only whole seconds cuts a stamp down to
// its second, so a stamp without a fraction of a second must be older than
// the second of the listing.
inline bool stamp_older(const DirStamp& stamp, std::int64_t listed_at) {
  constexpr std::int64_t SECOND = 1000000000;
  const bool whole = stamp.modified_ns % SECOND == 0 && stamp.changed_ns % SECOND == 0;
  const std::int64_t older_than = whole ? listed_at - listed_at % SECOND : listed_at;
  return stamp.modified_ns < older_than && stamp.changed_ns < older_than;
}
inline bool listing_stands(const DirStamp& then, std::int64_t listed_at, const DirStamp& now) {
  return then == now && stamp_older(then, listed_at);
}

}  // namespace kelvrep
