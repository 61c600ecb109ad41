// Mutexes: owned by one thread, recursive for it, released only by it; a mutex whose owner
// ended without releasing it is abandoned and goes to the next waiter with WAIT_ABANDONED.
#include <algorithm>
#include <vector>

#include "kernel_injection.h"
#include "kernel_objects.h"
#include "platform/testing.h"
#include "realtime_watch.h"

namespace platform::detail {
namespace {

CreationFault mutexFault;

enum class Released { NotOwner, StillOwned, Free };

class MutexObject final : public KernelObject {
 public:
  bool TryAcquire(DWORD thread, DWORD* result) override {
    if (owner != 0 && owner != thread) return false;
    *result = abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    abandoned = false;
    owner = thread;
    ++recursion;
    return true;
  }

  Released Release(DWORD thread) {
    {
      std::lock_guard guard(lock);
      if (owner != thread || recursion == 0) return Released::NotOwner;
      if (--recursion > 0) return Released::StillOwned;
      owner = 0;
    }
    changed.notify_all();
    return Released::Free;
  }

  void Abandon(DWORD thread) {
    {
      std::lock_guard guard(lock);
      if (owner != thread) return;
      owner = 0;
      recursion = 0;
      abandoned = true;
    }
    changed.notify_all();
  }

  void TakeInitially(DWORD thread) {
    std::lock_guard guard(lock);
    owner = thread;
    recursion = 1;
  }

 private:
  DWORD owner = 0;         // id of the owning thread, 0 when free
  DWORD recursion = 0;     // acquisitions not yet released by the owner
  bool abandoned = false;  // the last owner ended while owning it; reported to the next taker
};

// The mutexes the calling thread owns, abandoned when the thread ends. The references keep
// an owned mutex alive even when all its handles are closed, as the system does.
struct OwnedMutexes {
  std::vector<std::shared_ptr<MutexObject>> mutexes;  // each owned mutex once
  ~OwnedMutexes() {
    // Threads not made by CreateThread (the main thread, std::thread) end here.
    AbandonOwnedMutexes();
  }
};
thread_local OwnedMutexes owned;

std::shared_ptr<MutexObject> LookupMutex(HANDLE handle) {
  return std::dynamic_pointer_cast<MutexObject>(LookupHandle(handle));
}

void RememberOwned(const std::shared_ptr<MutexObject>& mutex) {
  auto& list = owned.mutexes;
  if (std::find(list.begin(), list.end(), mutex) == list.end()) list.push_back(mutex);
}

void ForgetOwned(const std::shared_ptr<MutexObject>& mutex) {
  auto& list = owned.mutexes;
  list.erase(std::remove(list.begin(), list.end(), mutex), list.end());
}

}  // namespace

void AbandonOwnedMutexes() {
  const DWORD thread = GetCurrentThreadId();
  auto mutexes = std::move(owned.mutexes);
  owned.mutexes.clear();
  for (auto& mutex : mutexes) mutex->Abandon(thread);
}

void NoteAcquired(const std::shared_ptr<KernelObject>& object) {
  if (auto mutex = std::dynamic_pointer_cast<MutexObject>(object)) RememberOwned(mutex);
}

}  // namespace platform::detail

namespace platform::testing {
void FailMutexCreation(long nth) { platform::detail::mutexFault.Arm(nth); }
}  // namespace platform::testing

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  using namespace platform::detail;
  NoteRealtimeViolation("CreateMutexW");
  // Named objects are not supported: silently handing out an unshared object would be wrong.
  if (name != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (mutexFault.ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner != FALSE) {
    mutex->TakeInitially(GetCurrentThreadId());
    RememberOwned(mutex);
  }
  return InsertHandle(std::move(mutex));
}

extern "C" BOOL ReleaseMutex(HANDLE handle) {
  using namespace platform::detail;
  NoteRealtimeViolation("ReleaseMutex");
  auto mutex = LookupMutex(handle);
  if (mutex == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (mutex->Release(GetCurrentThreadId())) {
    case Released::NotOwner:
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    case Released::Free:
      ForgetOwned(mutex);
      return TRUE;
    case Released::StillOwned:
      break;
  }
  return TRUE;
}
