#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "files/preparer_limits.h"

// How many threads a run over files uses, how far they run ahead of the
// renames, and the descriptors that adds up to. Each value was measured
// on the benchmark's trees (bench/run.sh); why is said beside it.
namespace kelvrep::tuning {

// More workers than this make the run slower, not faster: the one thread
// that renames in order is the limit by then, and every open and close of
// theirs takes the process's one lock on its table of descriptors, which
// that thread's own opens and closes then wait for too (on 15 processors,
// 10 workers beat 15 by a tenth in a tree of 20,000 small files).
constexpr unsigned MAX_WORKERS = 10;

// Flushes and closes mostly wait on the disk: a few threads take them,
// because the disk takes flushes that come together in one go.
constexpr unsigned FLUSHERS = 8;

// Handing a few files to other threads costs more than doing them on the
// renaming thread, unless the walk queued their directory ahead.
constexpr std::size_t FEW_FILES = 8;

// Files a worker takes at a time: every taking of the pool's lock by many
// threads costs more than a small file does (among 200,000 files of 64
// bytes on 15 processors, 16 at a time took a sixth less than 4).
constexpr std::size_t BATCH = 16;

// Prepared files with changes held at most. Each holds two descriptors
// (the original and its new file), and a third while its flush is under
// way in an io_uring (the ring's own handle on the new file).
constexpr std::size_t MAX_HELD = 256;
// Per worker, enough batches that none waits for the renames in a tree of
// small files.
constexpr std::size_t HELD_PER_WORKER = 16 * BATCH;

// Files of directories queued ahead of the renames, at most, and the
// directories themselves, each held open by a descriptor.
constexpr std::size_t MAX_AHEAD = 4096;
constexpr std::size_t MAX_UNITS = 48;

// The walk of a tree holds the directory it is in open, and no other: the
// directories it queued ahead are counted as units.
constexpr std::size_t WALK_HELD = 1;

// Milliseconds the walk ahead waits at most for the clock's tick in
// which a directory was changed to end before it lists it: a tick is 1 to
// 10 ms on Linux.
constexpr int RACY_WAITS = 20;

// Directories waiting to be flushed and files waiting to be closed, each
// a descriptor; closes are handed over in batches, each waking a thread.
constexpr std::size_t FLUSH_WAITING = 80;
constexpr std::size_t CLOSE_BATCH = 64;

// New files whose flushes are under way at once, at most: the disk takes
// flushes that come together in one commit of the journal, and a few
// hundred fill it. Each holds three descriptors until it is done.
constexpr unsigned FLUSH_DEPTH = MAX_HELD;
// Flushes gathered into one group at most while another is under way
// (see FlushQueue). Groups cut the processor time of 20,000 new files on
// one processor by an eighth; 256 a group did no better than 64.
constexpr std::size_t FLUSH_GROUP = 64;
// Where there is no io_uring, threads flush them, each waiting on one.
constexpr unsigned FLUSH_THREADS = 32;

// Files at least this large are scanned where they are mapped rather than
// read: below it, the mapping costs more than the copy it saves.
constexpr std::uint64_t MAP_FROM = std::uint64_t{8} << 20;

// Each thread that opens files holds its directory of descriptors under
// /proc, to open them again through: the workers and the renaming walk.
constexpr std::size_t PER_THREAD = 1;

// What the workers, the walk ahead and the flushers may hold open at once,
// and what the renaming thread and the standard streams need besides.
constexpr std::size_t HELD_DESCRIPTORS =
    3 * MAX_HELD + MAX_UNITS + WALK_HELD + FLUSH_WAITING + CLOSE_BATCH + PER_THREAD * (MAX_WORKERS + 1);
constexpr std::size_t OWN_DESCRIPTORS = 16;

// The walk runs ahead only where the limit on open files leaves room for
// all of that: 1024 is the usual limit.
constexpr unsigned long FILES_FOR_SCOUTING = 1024;
static_assert(HELD_DESCRIPTORS + OWN_DESCRIPTORS <= FILES_FOR_SCOUTING, "the look-ahead fits the usual limit");

// The table of descriptors is made this large before a run over files
// starts any thread, so that it need not grow while they run: all of the
// above fits.
constexpr unsigned long RESERVED_DESCRIPTORS = FILES_FOR_SCOUTING;

// Below this limit on open files a run takes no workers and no threads
// to flush: what they would hold ahead is what the file in its turn needs
// (the file, a look at it, its new file and that one's lock, beside the
// standard streams and the starting directory), so every file is done in
// its turn, on any number of processors.
constexpr unsigned long FILES_FOR_WORKERS = 64;

// The threads that flush directories and close replaced files: their work
// waits on the disk, so a few run on one processor too.
inline unsigned flushers(unsigned processors, unsigned long open_files) {
  return open_files >= FILES_FOR_WORKERS ? std::clamp(processors, 2u, FLUSHERS) : 0;
}

// Replaced files handed over to be closed at once, within a limit of
// open_files: a batch of CLOSE_BATCH at the usual limit, fewer below it,
// where everything else has less room too.
inline std::size_t close_batch(unsigned long open_files) {
  return std::clamp<std::size_t>(CLOSE_BATCH * open_files / FILES_FOR_SCOUTING, 1, CLOSE_BATCH);
}

// The look-ahead's limits for a run on workers threads, within a limit of
// open_files: what it holds ahead leaves a quarter of them, and the
// renaming walk's own, free.
inline PreparerLimits preparer_limits(unsigned workers, unsigned long open_files) {
  const std::size_t own = OWN_DESCRIPTORS + PER_THREAD * (workers + 1);
  const std::size_t room = open_files > own ? (open_files - own) * 3 / 4 : 0;
  const std::size_t window = std::min({HELD_PER_WORKER * workers, MAX_HELD, std::max<std::size_t>(room / 3, 1)});
  return {.batch = BATCH, .window = window, .max_ahead = MAX_AHEAD, .max_units = MAX_UNITS};
}

}  // namespace kelvrep::tuning
