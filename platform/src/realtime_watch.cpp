// Counts calls that a watched (real-time) thread must not make.
#include "realtime_watch.h"

#include <atomic>

#include "platform/testing.h"
#include "realtime_trap.h"

namespace {

// Counts the calls reported to NoteRealtimeViolation while the calling thread is between
// BeginRealtimeWatch and EndRealtimeWatch. The flag belongs to each thread, but the count and the
// last name are shared by the process and stay until they are reset.
thread_local bool watched = false;
std::atomic<long> violations{0};
std::atomic<const char*> lastViolation{""};

}  // namespace

namespace platform::detail {

void NoteRealtimeViolation(const char* call) {
  if (!watched) return;
  violations.fetch_add(1);
  // Keeps the pointer, not the text, so the name must outlive the watch, as a string literal does.
  lastViolation.store(call);
}

}  // namespace platform::detail

namespace platform::testing {

void BeginRealtimeWatch() {
  watched = true;
  platform::detail::OpenRealtimeWindow();
}
void EndRealtimeWatch() {
  platform::detail::CloseRealtimeWindow();
  watched = false;
}
RealtimeWindow LastRealtimeWindow() { return platform::detail::LastRealtimeWindow(); }
bool InstallSystemCallTrap() { return platform::detail::InstallSystemCallTrap(); }
long TrappedSystemCalls() { return platform::detail::TrappedSystemCalls(); }
long RealtimeViolations() { return violations.load(); }
const char* LastRealtimeViolation() { return lastViolation.load(); }
void ResetRealtimeViolations() {
  violations.store(0);
  lastViolation.store("");
}
bool IsRealtimeWatched() { return watched; }

}  // namespace platform::testing
