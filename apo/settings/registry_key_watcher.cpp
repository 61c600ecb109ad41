#include "apo/settings/registry_key_watcher.h"

#include <utility>

namespace {

// The performance counter's origin and frequency, set by the first call.
struct ClockOrigin {
  LONGLONG origin;   // counter value that reads as 0 s
  double frequency;  // counter ticks per second
};

ClockOrigin MakeClockOrigin() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const double ticksPerSecond = frequency.QuadPart > 0 ? static_cast<double>(frequency.QuadPart) : 1.0;
  // The first reading is 5 ms, so that 0 never means "now".
  return {now.QuadPart - static_cast<LONGLONG>(ticksPerSecond / 200.0), ticksPerSecond};
}

HANDLE CreateManualResetEvent(bool signalled) {
  return CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr);
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) {
    CloseHandle(handle);
    handle = nullptr;
  }
}

// Seconds to a whole number of milliseconds, truncated, kept within a day so that the
// conversion is defined for any quiet period.
DWORD SleepMilliseconds(float seconds) {
  const float milliseconds = seconds * 1000.0f;
  if (!(milliseconds > 0.0f)) return 0;
  if (milliseconds > 86400000.0f) return 86400000;
  return static_cast<DWORD>(milliseconds);
}

}  // namespace

float ElapsedSeconds() {
  // Integer origin and double frequency: a counter value in single precision would lose
  // milliseconds within days of uptime. Initialised once, safely, whichever thread comes first.
  static const ClockOrigin clock = MakeClockOrigin();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<float>(static_cast<double>(now.QuadPart - clock.origin) / clock.frequency);
}

RegistryKeyWatcher::RegistryKeyWatcher(WideString keyPath, DWORD stopWaitMilliseconds)
    : keyPath(std::move(keyPath)),
      stopWaitMilliseconds(stopWaitMilliseconds),
      notifyEvent(CreateManualResetEvent(false)),
      notifyThreadExited(CreateManualResetEvent(true)),
      applyThreadExited(CreateManualResetEvent(true)),
      changeEvent(CreateManualResetEvent(false)),
      lastApplyTime(ElapsedSeconds()) {}

RegistryKeyWatcher::~RegistryKeyWatcher() {
  Stop();
  CloseIfOpen(notifyEvent);
  CloseIfOpen(notifyThreadExited);
  CloseIfOpen(applyThreadExited);
  CloseIfOpen(changeEvent);
}

void RegistryKeyWatcher::AddListener(KeyChangeListener* listener) { listeners.push_back(listener); }

void RegistryKeyWatcher::ApplyNow() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  for (KeyChangeListener* listener : listeners) listener->OnKeyChanged(key);
  RegCloseKey(key);
}

void RegistryKeyWatcher::Start() {
  if (running.load() || notifyEvent == nullptr || notifyThreadExited == nullptr ||
      applyThreadExited == nullptr || changeEvent == nullptr) {
    return;
  }
  running.store(true);
  // Left set by a previous Stop.
  ResetEvent(notifyEvent);
  ResetEvent(changeEvent);
  pendingChanges.store(0);
  armingPass.store(false);
  ResetEvent(applyThreadExited);
  ResetEvent(notifyThreadExited);
  applyThread = CreateThread(nullptr, 0, &ApplyThreadMain, this, 0, nullptr);
  if (applyThread == nullptr) SetEvent(applyThreadExited);
  notifyThread = CreateThread(nullptr, 0, &NotifyThreadMain, this, 0, nullptr);
  if (notifyThread == nullptr) SetEvent(notifyThreadExited);
}

void RegistryKeyWatcher::Stop() {
  if (!running.load()) return;
  // Cleared before the events are set, so that a thread woken by them sees it false.
  running.store(false);
  SetEvent(notifyEvent);
  SetEvent(changeEvent);
  WaitForThreadEnd(notifyThreadExited, notifyThread);
  WaitForThreadEnd(applyThreadExited, applyThread);
  CloseIfOpen(notifyThread);
  CloseIfOpen(applyThread);
}

bool RegistryKeyWatcher::ThreadsEnded(DWORD milliseconds) const {
  if (!running.load()) return true;
  return WaitForSingleObject(notifyThreadExited, milliseconds) == WAIT_OBJECT_0 &&
         WaitForSingleObject(applyThreadExited, milliseconds) == WAIT_OBJECT_0;
}

void RegistryKeyWatcher::WaitForThreadEnd(HANDLE exitedEvent, HANDLE thread) {
  // A thread still busy after the bounded wait (a listener that takes long) uses this object:
  // it must not be freed under it, so the wait goes on until the thread ends.
  if (WaitForSingleObject(exitedEvent, stopWaitMilliseconds) != WAIT_OBJECT_0) {
    WaitForSingleObject(exitedEvent, INFINITE);
  }
  // The exit event is set just before the thread returns; waiting for the thread itself makes
  // sure it no longer runs when the caller goes on to free the watcher.
  if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
}

DWORD WINAPI RegistryKeyWatcher::NotifyThreadMain(LPVOID parameter) {
  static_cast<RegistryKeyWatcher*>(parameter)->RunNotifyThread();
  return 0;
}

DWORD WINAPI RegistryKeyWatcher::ApplyThreadMain(LPVOID parameter) {
  static_cast<RegistryKeyWatcher*>(parameter)->RunApplyThread();
  return 0;
}

void RegistryKeyWatcher::RunNotifyThread() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    // The key itself only: values added, changed or deleted, subkeys added or deleted.
    constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    bool armed = RegNotifyChangeKeyValue(key, FALSE, kFilter, notifyEvent, TRUE) == ERROR_SUCCESS;
    if (armed) {
      // A change made after the owner last read the key and before this registration fires
      // nothing (a busy machine may start this thread long after Start): one pass re-reads the
      // key, so that no such change is lost. Listeners act only on values that changed. The
      // pass is made at once, without a quiet period, and listeners take it as a catch-up
      // (KeyChangeListener::OnKeyCaughtUp): it stands for no change of the user's.
      armingPass.store(true);
      pendingChanges.fetch_add(1);
      SetEvent(changeEvent);
    }
    while (armed && running.load()) {
      // A wait that fails would fail again at once: end rather than spin.
      if (WaitForSingleObject(notifyEvent, INFINITE) != WAIT_OBJECT_0 || !running.load()) break;
      // Renewed before the change is counted: a change made between the notification and the
      // renewal is then still seen by the pass that this count causes, and any later one fires
      // the renewed notification.
      ResetEvent(notifyEvent);
      armed = RegNotifyChangeKeyValue(key, FALSE, kFilter, notifyEvent, TRUE) == ERROR_SUCCESS;
      pendingChanges.fetch_add(1);
      SetEvent(changeEvent);
    }
    RegCloseKey(key);
  }
  SetEvent(notifyThreadExited);
}

void RegistryKeyWatcher::RunApplyThread() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    while (running.load()) {
      // A wait that fails would fail again at once: end rather than spin.
      if (WaitForSingleObject(changeEvent, INFINITE) != WAIT_OBJECT_0) break;
      if (!running.load()) continue;

      // Quiet period: sleep until a full period has passed since the last pass; a change seen
      // during a sleep restarts the period from the end of that sleep. The arming pass alone
      // has none.
      const bool armingPassAlone = armingPass.exchange(false) && pendingChanges.load() == 1;
      while (running.load() && !armingPassAlone) {
        const float elapsed = ElapsedSeconds() - lastApplyTime;
        if (!(quietPeriod > elapsed)) break;
        const int32_t noted = pendingChanges.load();
        Sleep(SleepMilliseconds(quietPeriod - elapsed));
        if (pendingChanges.load() > noted) lastApplyTime = ElapsedSeconds();
      }
      if (!running.load()) continue;

      // The event is reset before the count is taken: a change counted after the reset sets it
      // again and is applied by the next pass instead of being lost.
      ResetEvent(changeEvent);
      const int32_t taken = pendingChanges.exchange(0);
      if (taken == 0) continue;  // already applied by the previous pass
      const bool catchingUp = armingPassAlone && taken == 1;
      for (KeyChangeListener* listener : listeners) {
        if (catchingUp) {
          listener->OnKeyCaughtUp(key);
        } else {
          listener->OnKeyChanged(key);
        }
      }
      lastApplyTime = ElapsedSeconds();
    }
    RegCloseKey(key);
  }
  SetEvent(applyThreadExited);
}
