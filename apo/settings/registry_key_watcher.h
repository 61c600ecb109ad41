// Watches one key under HKEY_LOCAL_MACHINE and hands an open handle of it to its listeners after
// it changed, coalescing bursts of changes so that listeners run at most once per quiet period.
//
// Threading: the owner's thread constructs, adds listeners, calls ApplyNow, Start, Stop and
// destroys. Start runs two threads of the watcher's own: a notify thread that waits for the
// registry's change notifications and counts them (and counts one change once its first
// notification is armed, for what was written before: a pass made without a quiet period), and
// an apply thread that waits out the quiet period and calls the listeners (one at a time, in
// registration order). Listeners and
// quietPeriod are set before Start and not changed while the threads run. Stop (and so the
// destructor) returns only after both threads have ended, however long a listener takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "apo/settings/key_change_listener.h"
#include "platform/registry.h"
#include "platform/win32.h"

// Seconds since the process's first call (which reads 0.005), from the performance counter.
// Safe to call from any thread.
float ElapsedSeconds();

class RegistryKeyWatcher {
 public:
  // How long Stop waits for each thread before it keeps waiting without limit.
  static constexpr DWORD kStopWaitMilliseconds = 10000;

  // `keyPath` is under HKEY_LOCAL_MACHINE. `stopWaitMilliseconds` exists for tests of the slow
  // stop path; the system uses the default.
  explicit RegistryKeyWatcher(WideString keyPath,
                              DWORD stopWaitMilliseconds = kStopWaitMilliseconds);
  ~RegistryKeyWatcher();

  RegistryKeyWatcher(const RegistryKeyWatcher&) = delete;
  RegistryKeyWatcher& operator=(const RegistryKeyWatcher&) = delete;

  // Appends a listener (not owned). Only before Start.
  void AddListener(KeyChangeListener* listener);
  // Opens the key and calls every listener once on the calling thread; nothing if the key cannot
  // be opened. Only before Start.
  void ApplyNow();
  // Starts both threads; nothing if already running or an event could not be created.
  void Start();
  // Wakes and ends both threads, then closes their handles; nothing unless running.
  void Stop();
  // True once both threads have ended by themselves (the key could not be opened, or a wait
  // failed), waiting up to `milliseconds`; true at once when not started. Stop is still needed.
  // Lets a caller that reads the key itself know that no pass of the watcher's can come.
  bool ThreadsEnded(DWORD milliseconds) const;

  const WideString& KeyPath() const { return keyPath; }

  // Minimum time in seconds between two passes; set before Start (the system uses 0.25).
  float quietPeriod = 0.0f;

 private:
  static DWORD WINAPI NotifyThreadMain(LPVOID parameter);
  static DWORD WINAPI ApplyThreadMain(LPVOID parameter);
  void RunNotifyThread();
  void RunApplyThread();
  void WaitForThreadEnd(HANDLE exitedEvent, HANDLE thread);

  const WideString keyPath;                   // watched key, under HKEY_LOCAL_MACHINE
  const DWORD stopWaitMilliseconds;           // Stop's bounded wait per thread, then unbounded
  std::vector<KeyChangeListener*> listeners;  // called in registration order; not owned
  HANDLE notifyThread = nullptr;              // notify thread, null when not running
  HANDLE notifyEvent = nullptr;               // manual reset; signalled by the registry on a change
  HANDLE notifyThreadExited = nullptr;        // manual reset; clear while the notify thread runs
  std::atomic<bool> running{false};           // true from Start to Stop
  std::atomic<int32_t> pendingChanges{0};     // changes counted and not yet applied
  std::atomic<bool> armingPass{false};        // one of them stands for the notification's arming
  HANDLE applyThread = nullptr;               // apply thread, null when not running
  HANDLE applyThreadExited = nullptr;         // manual reset; clear while the apply thread runs
  HANDLE changeEvent = nullptr;               // manual reset; wakes the apply thread
  float lastApplyTime = 0.0f;                 // last pass, or last change seen while sleeping
};
