/*
 * Runs one job at a time on a dedicated thread. Start publishes a pointer to the job, Loop runs it
 * and nulls the pointer, and Wait takes null as done. What a job throws is rethrown from Wait.
 */
#include "tools/render/realtime_thread.h"

#include <utility>

#include "platform/testing.h"

namespace tarvok {

ApoProcessWindow LastApoProcessWindow() {
#if defined(_WIN32)
  return {};
#else
  return platform::testing::LastRealtimeWindow();
#endif
}

RealtimeThread::RealtimeThread() {
  thread = std::thread([this] { Loop(); });
  std::unique_lock guard(lock);
  // Trapped() reads without the lock, so `trapped` must be final before the constructor returns.
  finished.wait(guard, [this] { return started; });
}

RealtimeThread::~RealtimeThread() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  wake.notify_one();
  thread.join();
}

void RealtimeThread::Run(const std::function<void()>& work) {
  Start(work);
  Wait();
}

void RealtimeThread::Start(const std::function<void()>& work) {
  std::lock_guard guard(lock);
  job = &work;
  failure = nullptr;
  wake.notify_one();
}

void RealtimeThread::Wait() {
  std::unique_lock guard(lock);
  finished.wait(guard, [this] { return job == nullptr; });
  if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void RealtimeThread::Loop() {
#if defined(_WIN32)
  const bool installed = false;  // the trap is the stand-in's
#else
  const bool installed = platform::testing::InstallSystemCallTrap();
#endif
  // Released only inside wake.wait, so Start, Wait and the destructor block while a job runs.
  std::unique_lock guard(lock);
  trapped = installed;
  started = true;
  finished.notify_one();
  for (;;) {
    wake.wait(guard, [this] { return job != nullptr || stopping; });
    // Tests the job, not `stopping`: one handed over before destruction still runs.
    if (job == nullptr) return;
    try {
      (*job)();
    } catch (...) {
      failure = std::current_exception();
    }
    job = nullptr;
    finished.notify_one();
  }
}

}  // namespace tarvok
