// Threads: CreateThread runs the routine on a detached POSIX thread; the handle is a waitable
// object that becomes signalled when the routine has returned.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "kernel_injection.h"
#include "kernel_objects.h"
#include "platform/testing.h"
#include "realtime_watch.h"

namespace platform::detail {
namespace {

CreationFault threadFault;
std::atomic<long> liveThreads{0};  // CreateThread threads whose routine has not returned

class ThreadObject final : public KernelObject {
 public:
  bool TryAcquire(DWORD, DWORD* result) override {
    if (!finished) return false;
    *result = WAIT_OBJECT_0;
    return true;
  }

  void Finish(DWORD code) {
    {
      std::lock_guard guard(lock);
      exitCode = code;
      finished = true;
    }
    changed.notify_all();
  }

  DWORD ExitCode() {
    std::lock_guard guard(lock);
    return finished ? exitCode : STILL_ACTIVE;
  }

 private:
  bool finished = false;  // the routine has returned
  DWORD exitCode = 0;     // its result, valid once finished
};

// What the new thread needs; owned by it.
struct StartBlock {
  std::shared_ptr<ThreadObject> thread;  // the thread's own reference to its object
  LPTHREAD_START_ROUTINE routine;        // the caller's routine
  LPVOID parameter;                      // and its argument
  DWORD id;                              // id given out by CreateThread
};

void* RunThread(void* raw) {
  auto* block = static_cast<StartBlock*>(raw);
  AdoptThreadId(block->id);
  const DWORD code = block->routine(block->parameter);
  // Mutexes are abandoned before the thread counts as ended, so that a waiter that saw the
  // thread end also sees them free.
  AbandonOwnedMutexes();
  liveThreads.fetch_sub(1);
  block->thread->Finish(code);
  delete block;
  return nullptr;
}

}  // namespace


}  // namespace platform::detail

namespace platform::testing {
void FailThreadCreation(long nth) { platform::detail::threadFault.Arm(nth); }
long LiveThreads() { return platform::detail::liveThreads.load(); }
}  // namespace platform::testing

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  using namespace platform::detail;
  NoteRealtimeViolation("CreateThread");
  // There is no ResumeThread in this layer, so a suspended thread could never run.
  if (start == nullptr || (creationFlags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (threadFault.ShouldFail()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  auto* block = new StartBlock{thread, start, parameter, NewThreadId()};
  const DWORD id = block->id;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) {
    pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
  }
  liveThreads.fetch_add(1);
  pthread_t native;
  const int failed = pthread_create(&native, &attributes, RunThread, block);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    liveThreads.fetch_sub(1);
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = id;
  return InsertHandle(std::move(thread));
}

extern "C" BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  using namespace platform::detail;
  auto thread = std::dynamic_pointer_cast<ThreadObject>(LookupHandle(handle));
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = thread->ExitCode();
  return TRUE;
}
