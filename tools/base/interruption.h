// Ctrl-C, SIGTERM and SIGHUP during a command: the first one is noted and the command stops at
// its next check, unwinding as after an error (so no temporary file stays and the progress line is
// cleared); a second one ends the process at once.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvok {

class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signalNumber);
  int Signal() const { return signalNumber; }
  // The conventional exit status: 128 plus the signal's number (130 for SIGINT).
  int ExitStatus() const { return 128 + signalNumber; }

 private:
  int signalNumber;  // what stopped the command
};

// Installs the handlers; call once, before any thread starts.
void CatchInterruptions();
// The signal that arrived, 0 when none did.
int PendingInterruption();
// Throws Interrupted when a signal arrived.
void StopIfInterrupted();

}  // namespace tarvok
