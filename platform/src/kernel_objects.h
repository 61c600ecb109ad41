// Internal: the kernel objects behind HANDLE values (events, mutexes, threads) and the
// process-wide handle table.
//
// Threading: every object guards its own state with its own `lock`; a waiter sleeps on
// `changed` under that lock. The handle table has a lock of its own, never held while an
// object's lock is taken, so a handle can be closed while another thread waits on it (the
// waiter keeps the object alive through its shared_ptr).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/win32.h"

namespace platform::detail {

class KernelObject {
 public:
  virtual ~KernelObject() = default;

  // Called with `lock` held: takes the object for `thread` if it is signalled, storing the
  // wait's result (WAIT_OBJECT_0 or WAIT_ABANDONED) in *result.
  virtual bool TryAcquire(DWORD thread, DWORD* result) = 0;

  std::mutex lock;                  // guards the derived object's state
  std::condition_variable changed;  // notified whenever the object may have become signalled
};

class EventObject final : public KernelObject {
 public:
  EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  bool TryAcquire(DWORD thread, DWORD* result) override;
  void Set();
  void Reset();

 private:
  const bool manualReset;  // stays signalled until reset (false: one waiter consumes it)
  bool signalled;          // current state, under `lock`
};

// Adds an object to the handle table; never fails.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for a handle that is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// The event behind a handle, or null when the handle is not an open event.
std::shared_ptr<EventObject> LookupEvent(HANDLE handle);

// Waits for an object as WaitForSingleObject does (no handle involved).
DWORD WaitForObject(KernelObject& object, DWORD milliseconds);

// The calling thread's id (assigned on first use; CreateThread threads get theirs up front).
void AdoptThreadId(DWORD id);
DWORD NewThreadId();

// Ownership bookkeeping after a successful wait (mutexes remember their owner thread).
void NoteAcquired(const std::shared_ptr<KernelObject>& object);

// Marks every mutex the calling thread still owns as abandoned; called when a thread ends.
void AbandonOwnedMutexes();

}  // namespace platform::detail
