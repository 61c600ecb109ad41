// Internal: the real-time watch's hook, called by every entry point of the layer that the
// real-time path must never reach.
#pragma once

namespace platform::detail {

void NoteRealtimeViolation(const char* call);

}  // namespace platform::detail
