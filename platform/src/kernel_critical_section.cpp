// Critical sections: a std::recursive_mutex living in the structure's opaque storage.
#include <mutex>
#include <new>

#include "platform/win32.h"
#include "realtime_watch.h"

namespace {

// Placement new does not check the size or alignment of the buffer it is given, so both are
// checked at compile time.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage),
              "CRITICAL_SECTION storage is too small for its mutex");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION storage is not aligned enough for its mutex");

// Valid only between InitializeCriticalSection and DeleteCriticalSection. The launder is needed
// because the storage's own address does not by itself count as a pointer to the mutex built
// there.
std::recursive_mutex* MutexOf(CRITICAL_SECTION* section) {
  return std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}

}  // namespace

extern "C" void InitializeCriticalSection(CRITICAL_SECTION* section) {
  platform::detail::NoteRealtimeViolation("InitializeCriticalSection");
  // The mutex lives inside the caller's structure, so the structure must not be copied or moved
  // while in use.
  new (section->storage) std::recursive_mutex;
}

extern "C" void EnterCriticalSection(CRITICAL_SECTION* section) {
  platform::detail::NoteRealtimeViolation("EnterCriticalSection");
  // The owning thread may enter again without blocking; two enters need two leaves before another
  // thread gets in.
  MutexOf(section)->lock();
}

extern "C" void LeaveCriticalSection(CRITICAL_SECTION* section) {
  platform::detail::NoteRealtimeViolation("LeaveCriticalSection");
  MutexOf(section)->unlock();
}

extern "C" void DeleteCriticalSection(CRITICAL_SECTION* section) {
  platform::detail::NoteRealtimeViolation("DeleteCriticalSection");
  MutexOf(section)->~recursive_mutex();
}
