// How setting changes and endpoint reports reach the signal path: a flag written by exchange,
// and, when the change is audible, a new configuration prepared in the slot that is not current
// and published by one exchange of currentSlotIndex.
#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "apo/engine/preset_slot.h"
#include "apo/engine/processing_engine.h"
#include "apo/settings/effect_settings.h"

namespace {

// A fade lasts 8191 frames; while buffers keep arriving a rebuild of the fading-out slot waits
// for it. More than two buffer periods of the locked format without a buffer means the stream
// has stopped; with no stream locked, 50 ms. Misjudging it only cuts the fade short: the
// real-time thread then drops the fade instead of reading the slot.
constexpr auto kUnlockedStreamIdle = std::chrono::microseconds(50000);
// Upper bound of that wait whatever the stream does (8191 frames at 8000 Hz is about 1 s),
// longer only when three periods of a slow stream exceed it.
constexpr auto kLongestFadeWait = std::chrono::microseconds(2000000);

int32_t AsFlag(bool value) { return value ? 1 : 0; }

// Holds a kernel mutex for a scope; `owned` is false when the wait did not succeed.
class MutexHold {
 public:
  explicit MutexHold(HANDLE mutex) : mutex(mutex) {
    owned = WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
  }
  ~MutexHold() {
    if (owned) ReleaseMutex(mutex);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  bool Owned() const { return owned; }

 private:
  HANDLE mutex;  // the mutex waited for
  bool owned;    // the wait succeeded
};

}  // namespace

void ProcessingEngine::WaitForProcessCallInFlight() const {
  const uint32_t seen = processSequence.load(std::memory_order_seq_cst);
  if ((seen & 1u) == 0) return;
  // A Process call never waits, so this ends within one buffer's work.
  while (processSequence.load(std::memory_order_acquire) == seen) std::this_thread::yield();
}

std::chrono::microseconds ProcessingEngine::StreamIdleTime() const {
  const int64_t period = lockedPeriodMicroseconds.load(std::memory_order_acquire);
  return period > 0 ? std::chrono::microseconds(2 * period) : kUnlockedStreamIdle;
}

std::chrono::microseconds ProcessingEngine::LongestFadeWait() const {
  const auto periods = std::chrono::microseconds(3 * lockedPeriodMicroseconds.load(std::memory_order_acquire));
  return std::max(kLongestFadeWait, periods);
}

void ProcessingEngine::ClaimSlotForRebuild(int index) {
  const PresetSlot& current = slots[index == 0 ? 1 : 0];
  if (current.fadeCounter.load(std::memory_order_acquire) < kFadeEnd) {
    using Clock = std::chrono::steady_clock;
    const auto idle = StreamIdleTime();
    const auto longest = LongestFadeWait();
    const auto start = Clock::now();
    auto lastActivity = start;
    uint32_t seen = processSequence.load(std::memory_order_acquire);
    while (current.fadeCounter.load(std::memory_order_acquire) < kFadeEnd) {
      const auto now = Clock::now();
      const uint32_t sequence = processSequence.load(std::memory_order_acquire);
      if (sequence != seen || (sequence & 1u) != 0) {
        seen = sequence;
        lastActivity = now;
      }
      if (now - lastActivity > idle || now - start > longest) break;
      Sleep(1);
    }
  }
  // From here on a Process call that finds the fade still running drops it instead of reading
  // this slot; the call under way, which may still read it, is waited for.
  claimedSlot.store(index, std::memory_order_seq_cst);
  WaitForProcessCallInFlight();
}

void ProcessingEngine::ReleaseSlotClaim() { claimedSlot.store(-1, std::memory_order_seq_cst); }

void ProcessingEngine::ApplySettings() {
  if (!slotsReady.load(std::memory_order_acquire) || applyMutex == nullptr) return;
  // Two watcher threads and the locking thread may change the configuration at once; choosing
  // the slot, preparing, building and publishing it is one step.
  MutexHold hold(applyMutex);
  if (!hold.Owned()) return;

  const int32_t current = currentSlotIndex.load(std::memory_order_acquire);
  const int32_t next = current + 1 > 1 ? 0 : current + 1;
  PresetSlot& slot = slots[next];
  ClaimSlotForRebuild(next);
  // Nothing the slot heard in an earlier build carries into this one.
  slot.ResetRunningState();
  try {
    Prepare3dStage(slot);
    PrepareAutoVolumeStage(slot);
    RebuildSlot(slot);
  } catch (const std::exception&) {
    // Out of ordinary memory during the build: the slot keeps what was loaded so far, which is
    // a valid filter state, and is published like any other build.
  }
  currentSlotIndex.exchange(next, std::memory_order_seq_cst);
  ReleaseSlotClaim();
}

void ProcessingEngine::OnEnabledChanged() {
  const bool before = IsBypassed();
  enabled.exchange(AsFlag(settings->enabled.load()));
  if (IsBypassed() != before) ApplySettings();
}

void ProcessingEngine::On3dEnabledChanged() {
  const bool before = Is3dActive();
  threeDEnabled.exchange(AsFlag(settings->threeDEnabled.load()));
  if (Is3dActive() != before) ApplySettings();
}

void ProcessingEngine::OnAutoVolumeEnabledChanged() {
  const bool before = IsAutoVolumeActive();
  autoVolumeEnabled.exchange(AsFlag(settings->autoVolumeEnabled.load()));
  if (IsAutoVolumeActive() != before) ApplySettings();
}

void ProcessingEngine::OnSoundTargetChanged() { ApplySettings(); }

void ProcessingEngine::OnSpeakerModeMonitoringChanged() {
  const bool before = IsBypassed();
  if (settings->disableSpeakerModeMonitoring.load()) speakerModeOk.exchange(1);
  if (IsBypassed() != before) ApplySettings();
}

void ProcessingEngine::OnSpeakerModeFlagChanged(bool notAllowed) {
  if (settings != nullptr && settings->disableSpeakerModeMonitoring.load()) return;
  const bool before = IsBypassed();
  speakerModeOk.exchange(notAllowed ? 0 : 1);
  if (IsBypassed() != before) ApplySettings();
}

void ProcessingEngine::OnBypassRequestFlagChanged(bool requested) {
  const bool before = IsBypassed();
  bypassRequested.exchange(AsFlag(requested));
  if (IsBypassed() != before) ApplySettings();
}
