#include "tools/interruption.h"

#include <signal.h>

#include <cstring>

namespace tarvok {
namespace {

volatile sig_atomic_t arrived = 0;  // the first signal's number

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signalNumber);
  }
}

}  // namespace

Interrupted::Interrupted(int number) : std::runtime_error("interrupted by " + SignalName(number)), signalNumber(number) {}

void CatchInterruptions() {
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
}

int PendingInterruption() { return arrived; }

void StopIfInterrupted() {
  if (arrived != 0) throw Interrupted(arrived);
}

}  // namespace tarvok
