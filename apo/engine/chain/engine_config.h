// The engine's configuration record: the settings as read from the registry, the two endpoint
// reports, the rate the effect last reported and the format of the locked stream. Written on
// control threads (the settings by their reader, the reports by the controller, the rate when
// the effect answers a format question, the format at lock and unlock); read without a lock by
// the controller (which makes each build's request from it), the slot builder (the locked
// buffer period and width) and, for the switches, the real-time chain. Every field is one
// atomic word written whole, and each value is kept here only.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/engine/stages/stage_plan.h"
#include "apo/settings/effect_settings.h"
#include "platform/win32.h"

// What LockForProcess fixes for the stream: rate, width and the largest buffer.
struct StreamFormat {
  UINT32 sampleRate = 0;     // frames per second
  UINT32 channelCount = 0;   // samples per frame
  UINT32 maxFrameCount = 0;  // frames of the largest buffer
};

// The switches the signal path depends on, read at one moment, and what they decide.
struct Switches {
  bool enabled = SwitchDefault(kEnabledSetting);        // the master switch
  bool threeD = SwitchDefault(kThreeDSetting);          // the 3D switch
  bool autoVolume = SwitchDefault(kAutoVolumeSetting);  // the automatic volume switch
  bool speakerModeOk = true;    // the endpoint's speaker mode allows processing
  bool bypassRequested = false; // the endpoint asks for processing to stop

  bool Bypassed() const { return BypassFor(enabled, speakerModeOk, bypassRequested) != Bypass::kNone; }
  bool ThreeDActive() const { return !Bypassed() && threeD; }
  bool AutoVolumeActive() const { return !Bypassed() && autoVolume; }
  // The preset's master gain applies unless only the speaker mode stops processing.
  bool MasterGainApplies() const { return speakerModeOk || bypassRequested; }
};

class EngineConfig {
 public:
  // Real-time safe (plain loads).
  Switches ReadSwitches() const {
    Switches now;
    now.enabled = settings.enabled.load(std::memory_order_relaxed);
    now.threeD = settings.threeDEnabled.load(std::memory_order_relaxed);
    now.autoVolume = settings.autoVolumeEnabled.load(std::memory_order_relaxed);
    now.speakerModeOk = speakerModeOk.load(std::memory_order_relaxed) != 0;
    now.bypassRequested = bypassRequested.load(std::memory_order_relaxed) != 0;
    return now;
  }
  bool IsBypassed() const { return ReadSwitches().Bypassed(); }
  bool Is3dActive() const { return ReadSwitches().ThreeDActive(); }
  bool IsAutoVolumeActive() const { return ReadSwitches().AutoVolumeActive(); }
  bool MasterGainApplies() const { return ReadSwitches().MasterGainApplies(); }

  SettingsRecord settings;                    // the five settings; written by their reader
  std::atomic<int32_t> speakerModeOk{1};      // the endpoint's speaker mode allows processing
  std::atomic<int32_t> bypassRequested{0};    // the endpoint asks for processing to stop
  std::atomic<UINT32> reportedRate{0};        // rate of the last output format the effect accepted
  std::atomic<UINT32> lockedRate{0};          // rate of the locked stream, 0 while unlocked
  std::atomic<UINT32> lockedChannels{0};      // width of the last locked stream (the delays'), 0 none
  std::atomic<UINT32> lockedMaxFrames{0};     // largest buffer of the last locked stream, 0 none
  std::atomic<int64_t> lockedPeriodMicroseconds{0};  // its largest buffer's duration, 0 none
};
