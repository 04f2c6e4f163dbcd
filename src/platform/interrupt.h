#pragma once

#include <signal.h>
#include <string>

namespace kelvrep {

// When the run is interrupted (SIGINT, SIGTERM, SIGHUP), the temporary file
// being written is removed and the program then ends by the same signal, as
// if it had not caught it. A signal ignored when the program started stays
// ignored.
void install_interrupt_cleanup();

// Names the temporary file, relative to the current directory, that an
// interruption removes from now on; the empty name: none.
void set_interrupt_cleanup(const std::string& path);

// Holds the interruptions back while it lives, so that a step such as the
// rename that makes a temporary file the user's, and forgetting its name,
// happen as one. One that came meanwhile arrives at the end.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace kelvrep
