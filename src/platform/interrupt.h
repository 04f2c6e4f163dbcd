#pragma once

#ifndef _WIN32
#include <signal.h>
#endif
#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/byte_stream.h"

namespace kelvrep {

// When the run is interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU; on Windows Ctrl-C,
// Ctrl-Break, closing the console, logging off or shutting down), the
// temporary file named for it is removed and the program then ends by the
// same signal, as if it had not caught it. A signal ignored when the
// program started stays ignored.
void install_interrupt_cleanup();

// A write past the process's file-size limit fails (EFBIG) rather than
// ending the program (SIGXFSZ), so that it is reported and nothing is
// left half-written. Nothing to do where there is no such signal.
void take_file_size_limit_as_error();

// Names the temporary file, in the directory open as dir, that an
// interruption removes from now on; the empty name: none. dir stays open
// until it is named no more.
void set_interrupt_cleanup(const FileHandle& dir, const std::string& path);

// Bytes written to standard error when the run is interrupted, before it
// ends: those that erase a line shown there, which would otherwise stay
// under the shell's prompt. Empty: none. At most 255 bytes.
void set_interrupt_erase(const std::string& bytes);
// Bytes that an interruption writes to stream (standard output) before
// the program ends: the report's lines gathered and not written yet, each
// whole. Set only while interruptions are held, and the bytes stay as
// they are until the next call; a null stream: none.
void set_interrupt_output(std::FILE* stream, const char* bytes, std::size_t size);
// Names a second file for an interruption to see to: a backup's temporary
// name, in the directory open as dir. With keep_as empty it is removed, as
// the temporary file is; else it is renamed to keep_as, in the same
// directory, for it then holds the only copy of the old content. The
// empty path: none.
void set_interrupt_backup(const FileHandle& dir, const std::string& path, const std::string& keep_as);

// Holds the interruptions back while it lives, so that a step such as the
// rename that makes a temporary file the user's, and forgetting its name,
// happen as one. One that came meanwhile arrives at the end. On POSIX it
// asks nothing of the system: the handler, on the thread it interrupts,
// sees the step and leaves the interruption for its end. It holds back
// only those of its own thread, the one that takes them (see below). On
// Windows the console's handler runs on a thread of its own and waits for
// the program-wide lock this holds.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Blocks the interruptions on this thread while it lives, so that threads
// started meanwhile never take one: they all go to the run's own thread,
// which holds them back across its steps. Nothing to do where the system
// takes them on a thread of its own (Windows).
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
#ifndef _WIN32
  sigset_t old_;
#endif
};

}  // namespace kelvrep
