// The handle table and the calls that take any kernel handle: WaitForSingleObject, CloseHandle.
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "kernel_objects.h"
#include "realtime_watch.h"

namespace platform::detail {
namespace {

struct HandleTable {
  std::mutex lock;                                                  // guards the two below
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;  // open handles
  std::uintptr_t next = 0x1004;  // next handle value; values are never reused
};

HandleTable& Table() {
  // Never destroyed: detached threads may still close handles while the process exits.
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  const std::uintptr_t value = table.next;
  // Handles run 0x1004, 0x1008, 0x100C and so on, so a closed handle is not mistaken for a newer
  // object.
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  // The reference is copied while the table is locked, so the object outlives a CloseHandle that
  // follows at once.
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<EventObject> LookupEvent(HANDLE handle) {
  // The cast also gives null for an open handle to a mutex or thread, so callers treat a wrong
  // kind like an unknown handle.
  return std::dynamic_pointer_cast<EventObject>(LookupHandle(handle));
}

DWORD WaitForObject(KernelObject& object, DWORD milliseconds) {
  const DWORD thread = GetCurrentThreadId();
  DWORD result = WAIT_OBJECT_0;
  // Runs on the waiting thread with the object's lock held, before the first sleep and after each
  // wake. A true return means the object has already been taken and `result` is set.
  auto ready = [&] { return object.TryAcquire(thread, &result); };
  std::unique_lock guard(object.lock);
  // INFINITE is the largest DWORD; taken as a number it would time out after about 49.7 days.
  if (milliseconds == INFINITE) {
    object.changed.wait(guard, ready);
    return result;
  }
  // A fixed deadline keeps spurious wakes, or losing the object to another waiter, from
  // lengthening the wait. With 0 milliseconds this is a poll: the object is taken if it is ready,
  // otherwise WAIT_TIMEOUT comes back.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!object.changed.wait_until(guard, deadline, ready)) return WAIT_TIMEOUT;
  return result;
}

}  // namespace platform::detail

using platform::detail::LookupHandle;

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  platform::detail::NoteRealtimeViolation("WaitForSingleObject");
  auto object = LookupHandle(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const DWORD result = platform::detail::WaitForObject(*object, milliseconds);
  // An abandoned mutex has been acquired too, so both results count. This must run on the thread
  // that waited, because the list of owned mutexes is thread-local; for events and threads it does
  // nothing.
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) platform::detail::NoteAcquired(object);
  return result;
}

extern "C" BOOL CloseHandle(HANDLE handle) {
  platform::detail::NoteRealtimeViolation("CloseHandle");
  // Declared outside the block so that it is destroyed after `guard` has unlocked the table. If a
  // waiter still holds a reference, the object lives on until that wait ends.
  std::shared_ptr<platform::detail::KernelObject> released;
  {
    auto& table = platform::detail::Table();
    std::lock_guard guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The object itself may die here; do that outside the table's lock.
    released = std::move(it->second);
    table.objects.erase(it);
  }
  return TRUE;
}
