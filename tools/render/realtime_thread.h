// The thread the tool runs APOProcess on, as the audio engine runs it on its own: made for that
// alone, it traps every system call it makes (platform::testing::InstallSystemCallTrap), so that
// the watch around each call sees the system calls, page faults and allocations it really makes.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/testing.h"

namespace tarvok {

// What the watch around the last APOProcess call on the calling thread saw (all zero where the
// platform does not watch: on Windows the watch is the stand-in's).
using ApoProcessWindow = platform::testing::RealtimeWindow;
ApoProcessWindow LastApoProcessWindow();

class RealtimeThread {
 public:
  RealtimeThread();
  ~RealtimeThread();
  RealtimeThread(const RealtimeThread&) = delete;
  RealtimeThread& operator=(const RealtimeThread&) = delete;

  // Whether the thread's system calls are trapped (not in every build, see the platform).
  bool Trapped() const { return trapped; }
  // Runs `job` on the thread and waits for it; an exception it throws comes back here.
  void Run(const std::function<void()>& job);
  // The same in two steps, so that the caller can work while the job runs: Start hands `job`
  // over (it must outlive the job), Wait waits for it and rethrows what it threw. One job at a
  // time.
  void Start(const std::function<void()>& job);
  void Wait();

 private:
  void Loop();

  std::mutex lock;
  std::condition_variable wake;              // a job is ready, or the thread is to stop
  std::condition_variable finished;          // the job is done
  const std::function<void()>* job = nullptr;  // guarded by lock
  std::exception_ptr failure;                // what the last job threw
  bool stopping = false;
  bool started = false;                      // the thread has tried to install its trap
  bool trapped = false;
  std::thread thread;
};

}  // namespace tarvok
