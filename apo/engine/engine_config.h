// The engine's configuration record: the five switches the signal path depends on, and the
// format of the locked stream. Written by the controller (flags) and at lock and unlock (the
// format) on control threads; read without a lock by the slot builder and, for the flags, by
// the real-time chain. Every field is one atomic word written whole.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32.h"

// What LockForProcess fixes for the stream: rate, width and the largest buffer.
struct StreamFormat {
  UINT32 sampleRate = 0;     // frames per second
  UINT32 channelCount = 0;   // samples per frame
  UINT32 maxFrameCount = 0;  // frames of the largest buffer
};

// Everything one slot build depends on, read once when the build starts.
struct BuildRequest {
  UINT32 sampleRate = 0;          // the locked rate, else the rate the host last reported
  bool bypassed = false;          // pass-through filters and no stereo stages
  bool threeDActive = false;      // run the 3D stage
  bool autoVolumeActive = false;  // run the automatic volume stage (where the rate allows)
  bool withTargetCurve = false;   // the 3D switch is on: filters carry the target curve
  int32_t soundTarget = -1;       // the target curve's index, anything outside 0 to 4 flat
};

class EngineConfig {
 public:
  // Real-time safe reads (plain loads).
  bool IsBypassed() const {
    return speakerModeOk.load(std::memory_order_relaxed) == 0 ||
           enabled.load(std::memory_order_relaxed) == 0 ||
           bypassRequested.load(std::memory_order_relaxed) == 1;
  }
  bool Is3dActive() const { return !IsBypassed() && threeDEnabled.load(std::memory_order_relaxed) != 0; }
  bool IsAutoVolumeActive() const {
    return !IsBypassed() && autoVolumeEnabled.load(std::memory_order_relaxed) != 0;
  }
  // The preset's master gain applies unless only the speaker mode stops processing.
  bool MasterGainApplies() const {
    return speakerModeOk.load(std::memory_order_relaxed) != 0 ||
           bypassRequested.load(std::memory_order_relaxed) == 1;
  }

  // The rate a build uses: while a stream is locked its rate, else `reportedRate`.
  UINT32 BuildRate(UINT32 reportedRate) const {
    const UINT32 locked = lockedRate.load(std::memory_order_acquire);
    return locked != 0 ? locked : reportedRate;
  }

  // The three switches as the engine has applied them. The settings object holds what the
  // registry said last; the controller copies a value here as it handles its change, so that the
  // real-time gain rules below and the build that change asks for move together, and so that it
  // can tell whether the change is audible at all.
  std::atomic<int32_t> enabled{1};            // copy of TarvokEnabled, 0 or 1
  std::atomic<int32_t> threeDEnabled{1};      // copy of Tarvok3dEnabled, 0 or 1
  std::atomic<int32_t> autoVolumeEnabled{1};  // copy of TarvokAutoVolumeEnabled, 0 or 1
  std::atomic<int32_t> speakerModeOk{1};      // the endpoint's speaker mode allows processing
  std::atomic<int32_t> bypassRequested{0};    // the endpoint asks for processing to stop
  std::atomic<UINT32> lockedRate{0};          // rate of the locked stream, 0 while unlocked
  std::atomic<UINT32> lockedChannels{0};      // width of the last locked stream (the delays'), 0 none
  std::atomic<UINT32> lockedMaxFrames{0};     // largest buffer of the last locked stream, 0 none
  std::atomic<int64_t> lockedPeriodMicroseconds{0};  // its largest buffer's duration, 0 none
};
