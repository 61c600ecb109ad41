// Events, manual and auto reset.
#include "kernel_injection.h"
#include "kernel_objects.h"
#include "platform/testing.h"
#include "realtime_watch.h"

namespace platform::detail {
namespace {
CreationFault eventFault;
}

// WaitForObject calls this as its wait predicate with `lock` held, so testing and clearing the
// signal are one step. The thread id is ignored because events have no owner.
bool EventObject::TryAcquire(DWORD, DWORD* result) {
  if (!signalled) return false;
  if (!manualReset) signalled = false;  // an auto-reset event releases exactly one waiter
  *result = WAIT_OBJECT_0;
  return true;
}

void EventObject::Set() {
  {
    std::lock_guard guard(lock);
    signalled = true;
  }
  // Every waiter wakes and runs TryAcquire again. With auto reset the first one clears the signal
  // and the others go back to sleep. Setting an event that is already signalled adds nothing, so
  // two sets with no waiter still release just one.
  changed.notify_all();
}

void EventObject::Reset() {
  std::lock_guard guard(lock);
  // Nobody is notified, since clearing the signal cannot let a waiter through.
  signalled = false;
}

}  // namespace platform::detail

namespace platform::testing {
void FailEventCreation(long nth) { platform::detail::eventFault.Arm(nth); }
}  // namespace platform::testing

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  platform::detail::NoteRealtimeViolation("CreateEventW");
  // Named objects are not supported: silently handing out an unshared object would be wrong.
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Calls refused for having a name are not counted: after FailEventCreation(2) the second unnamed
  // creation fails.
  if (platform::detail::eventFault.ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return platform::detail::InsertHandle(
      std::make_shared<platform::detail::EventObject>(manualReset != FALSE, initialState != FALSE));
}

extern "C" BOOL SetEvent(HANDLE event) {
  platform::detail::NoteRealtimeViolation("SetEvent");
  // The shared_ptr keeps the event alive if another thread closes the handle meanwhile.
  auto object = platform::detail::LookupEvent(event);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE event) {
  platform::detail::NoteRealtimeViolation("ResetEvent");
  auto object = platform::detail::LookupEvent(event);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}
