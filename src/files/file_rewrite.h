#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/process_stream.h"
#include "engine/replacement.h"
#include "files/file_run.h"
#include "files/flush_queue.h"
#include "files/progress.h"
#include "files/temp_file.h"
#include "files/temp_output.h"
#include "platform/byte_stream.h"
#include "platform/file_info.h"
#include "platform/file_ops.h"

namespace kelvrep {

// One file's rewrite comes in two steps. prepare_file opens and locks it,
// scans it, and writes its new content to a temporary file that has the
// original's access and is on the disk. commit_file, in the file's turn,
// gives that file its name, reports, checks that the original is still the
// file that was read, and renames. A file done in its turn takes both
// steps at once; the workers take the first ahead of the turn, with the
// very same code, and a file they could not prepare is prepared again in
// its turn, as if it had never been tried.

// A file made ready for its rewrite, or how that failed.
struct [[nodiscard]] PreparedFile {
  // How far the preparation came: the file could not be opened (or
  // locked), its pass or its new file failed, or the new file could not be
  // completed once the pass was done.
  enum class Failed { no, open, pass, complete };

  FileHandle in;  // the original, locked; closed at once when nothing changed
  FileInfo info;
  std::uint64_t changes = 0;
  FoundChanges found;         // its changes on the progress line, until its turn counts them
  TempFile temp;              // the new content, when something changed
  Lease lease = Lease::none;  // nobody writes the original while held
  Failed failed = Failed::no;
  bool locked = false;         // open: the lock is what failed
  bool unreadable = false;     // pass: the original itself could not be read
  bool read_only = false;      // read whole, with changes: the original may not be replaced
  SysError read_only_reason;   // why, where an access was refused
  TempOutput::Failure reason;  // why it failed
  // Prepared ahead of its turn, by a worker: nothing is told of it until
  // its turn; prepared in its turn, its Processing line is out already.
  bool ahead = false;

  bool ready() const { return failed == Failed::no; }
  // Whether it holds a new file (and so descriptors).
  bool holds_temp() const { return temp.made(); }
  // Whether a file that failed ahead of its turn is tried again in it. Only
  // a file that could not be read is told as it was found: it may have been
  // cut short by another program meanwhile, which a run done in turn meets
  // just the same. Every other failure may come of the work ahead itself
  // (descriptors, memory, files held), and the turn tries afresh.
  bool again_in_turn() const { return !ready() && !unreadable; }
  // Whether it failed ahead of its turn because the file system makes no
  // file without a name: no other file of its directory can be prepared
  // ahead either, only in its turn, where it is given a name.
  bool wants_a_name() const {
    return failed == Failed::pass && reason.kind == TempOutput::Failure::create && reason.err.not_supported();
  }
};

// What a file prepared in its turn has besides: the run's temporary names,
// so that where the file system makes no file without a name its new file
// has a fresh temporary name from the start; and what is told once the
// file is open and locked, before it is scanned (its Processing line).
struct InTurn {
  TempNames& names;
  std::function<void()> opened;
};

// How a file is prepared: in its turn or ahead of it.
struct Preparation {
  Replacement replacement;
  PassBuffers& buffers;
  bool write_behind = false;  // a mapped file's output written on a thread of its own
  bool dry = false;           // scanned and counted only: no new file is made
  // In its turn, what that adds; none: ahead of its turn, on a worker.
  const InTurn* in_turn = nullptr;
  Progress* progress = nullptr;  // told of the bytes read
  // Where the new file's flush is asked for; none: it is flushed at once.
  FlushQueue* flushes = nullptr;
  // With dry: told the input as the pass goes.
  PassObserver* seen = nullptr;
};

// Prepares name, in the directory open as dir. Reports nothing.
PreparedFile prepare_file(const FileHandle& dir, const std::string& name, const Preparation& way);

// What came of a file's turn: done (renamed, or nothing to rename);
// failed, and told; or, for a file prepared ahead of its turn, nothing
// done and nothing told: it is to be done again in its turn, as if it had
// never been tried.
enum class [[nodiscard]] Outcome{done, failed, again_in_turn};

// The file's turn: reports the prepared file and puts its new content in
// place, in the directory open as dir, which is the one it was prepared
// in: every name is looked up by that handle. Its flush, if asked for, is
// waited for first.
Outcome commit_file(FileRun& run, const FileHandle& dir, const std::string& name, PreparedFile& p);

// Tells why p, a file prepared in its turn, failed.
void tell_failure(const Report& report, const std::string& name, const PreparedFile& p);

// Both steps, in the file's turn, in the directory open as dir: a run
// within a tight limit on open files needs no more than the directory,
// the file and its new one.
Status rewrite_in_turn(FileRun& run, const FileHandle& dir, const std::string& name);

}  // namespace kelvrep
