#include "tools/base/interruption.h"

#include <signal.h>

#include <cstring>

namespace tarvok {
namespace {

volatile sig_atomic_t arrived = 0;  // the first signal's number

#if defined(_WIN32)
const int kSignals[] = {SIGINT, SIGTERM, SIGBREAK};  // Ctrl-C, termination, Ctrl-Break
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif

void OnSignal(int signalNumber) {
  if (arrived != 0) {
    // Asked twice: stop now, as the signal would have without the handler.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    return;
  }
  arrived = signalNumber;
}

std::string SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#if defined(_WIN32)
    case SIGBREAK:
      return "Ctrl-Break";
#else
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "signal " + std::to_string(signalNumber);
  }
}

}  // namespace

Interrupted::Interrupted(int number) : std::runtime_error("interrupted by " + SignalName(number)), signalNumber(number) {}

void CatchInterruptions() {
#if defined(_WIN32)
  // The C runtime's signals: a handler is reset to the default when it runs, so a second Ctrl-C
  // ends the tool at once, as it does elsewhere.
  for (int number : kSignals) {
    if (::signal(number, OnSignal) == SIG_IGN) ::signal(number, SIG_IGN);
  }
#else
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the effect's own threads, which may take the signal, undisturbed.
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) {
    struct sigaction previous;
    sigaction(number, nullptr, &previous);
    // A signal the caller ignores (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
#endif
}

int PendingInterruption() { return arrived; }

void StopIfInterrupted() {
  if (arrived != 0) throw Interrupted(arrived);
}

}  // namespace tarvok
