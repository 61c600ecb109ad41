// Per-thread values: the thread id, the last error and the thread locale.
#include <atomic>

#include "kernel_objects.h"

namespace {

std::atomic<DWORD> nextThreadId{1};     // ids are handed out in order, never 0
thread_local DWORD currentThreadId = 0;  // 0 until the thread first asks
thread_local DWORD lastError = 0;
thread_local LCID threadLocale = LOCALE_SYSTEM_DEFAULT;

}  // namespace

namespace platform::detail {

DWORD NewThreadId() {
  DWORD id = nextThreadId.fetch_add(1);
  if (id == 0) id = nextThreadId.fetch_add(1);  // after wrapping around
  return id;
}

void AdoptThreadId(DWORD id) { currentThreadId = id; }

}  // namespace platform::detail

extern "C" DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = platform::detail::NewThreadId();
  return currentThreadId;
}

extern "C" DWORD GetLastError() { return lastError; }
extern "C" void SetLastError(DWORD error) { lastError = error; }

extern "C" LCID GetThreadLocale() { return threadLocale; }

extern "C" BOOL SetThreadLocale(LCID locale) {
  if (locale == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  threadLocale = locale;
  return TRUE;
}
