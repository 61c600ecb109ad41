// Internal: the real-time watch's view from below the platform layer (system calls trapped by a
// seccomp filter, page faults, allocations), per thread. See realtime_trap.cpp.
#pragma once

#include "platform/testing.h"

namespace platform::detail {

bool InstallSystemCallTrap();
bool SystemCallTrapInstalled();
long TrappedSystemCalls();
// Counts an allocation of the calling thread when it is inside a window.
void NoteAllocation();
// A window: opened by BeginRealtimeWatch, closed by EndRealtimeWatch.
void OpenRealtimeWindow();
void CloseRealtimeWindow();
platform::testing::RealtimeWindow LastRealtimeWindow();

}  // namespace platform::detail
