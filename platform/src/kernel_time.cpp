// The performance counter (the steady clock in 100 ns ticks) and Sleep.
#include <chrono>
#include <thread>

#include "platform/win32.h"
#include "realtime_watch.h"

namespace {
constexpr LONGLONG kTicksPerSecond = 10'000'000;
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cast truncates to whole ticks: 1,250 ns gives 12. The clock's starting point is
  // unspecified, so only differences between two counts mean anything.
  count->QuadPart = std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, kTicksPerSecond>>>(now).count();
  return TRUE;
}

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  // Dividing a difference of counts by this gives seconds: 25,000,000 ticks are 2.5 s.
  frequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

extern "C" void Sleep(DWORD milliseconds) {
  platform::detail::NoteRealtimeViolation("Sleep");
  if (milliseconds == INFINITE) {
    // Never returns; the loop starts another sleep whenever one ends.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (milliseconds == 0) {
    // Zero gives up the processor without setting a minimum delay.
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
