// The effect's own signal path, as the effect object holds it: the configuration record, the
// real-time chain, the slot builder and the controller with its watchers.
//
// Threading:
// - Process runs on the audio engine's real-time thread and goes straight to the chain (see
//   processing_chain.h): no lock, no allocation, no system call but the floating-point control
//   word.
// - Setup, OnStreamLocked, OnStreamUnlocked and the destructor run on the thread that drives
//   the effect, OnOutputRateReported on the control thread that answers a format question; the
//   engine never calls back into the effect. The controller's listeners run on the watchers'
//   apply threads (and once on the Setup thread). Builds are serialised by the builder's lock.
// - The engine object and everything Process touches live in real-time memory: the effect
//   allocates sizeof(ProcessingEngine) with AERT_Allocate and placement-constructs it. The
//   builder and the controller, which only control threads touch, live on the ordinary heap.
#pragma once

#include <cstdint>
#include <string>

#include "apo/engine/builder/slot_builder.h"
#include "apo/engine/chain/engine_config.h"
#include "apo/engine/chain/processing_chain.h"
#include "apo/engine/control/engine_controller.h"
#include "apo/engine/stages/engine_constants.h"
#include "platform/win32.h"

class EffectSettings;
class Preset;
struct PresetSlot;

class ProcessingEngine {
 public:
  // `preset` (null for none) is the effect's: alive and unchanged as long as the engine, read
  // by every build.
  explicit ProcessingEngine(const Preset* preset);
  ~ProcessingEngine();
  ProcessingEngine(const ProcessingEngine&) = delete;
  ProcessingEngine& operator=(const ProcessingEngine&) = delete;

  // Creates slots, stages, settings and watchers and makes the first slot current. Called once.
  HRESULT Setup(const WideString& deviceId);

  // Real-time: see ProcessingChain::Process.
  void Process(float* output, float* input, UINT32 channelCount, UINT32 frameCount);

  // After a successful lock, with the locked format: sizes the delays for its channels and the
  // in-place scratch buffer for its largest buffer, keeps the format for every build until
  // OnStreamUnlocked, and rebuilds the slots when its rate differs from the last build.
  // E_OUTOFMEMORY (or the allocator's error) when the delays cannot be sized; the stream must
  // not run then.
  HRESULT OnStreamLocked(const StreamFormat& format);
  // Builds use the rate the effect reports again.
  void OnStreamUnlocked();
  // The rate of the output format the effect last accepted: what builds use while no stream is
  // locked. Called by the effect when it answers a format question (and once before Setup).
  void OnOutputRateReported(UINT32 rate) { config.reportedRate.store(rate, std::memory_order_release); }

  int GetLatencyFrames() const { return engine::kLatencyFrames; }

  bool IsBypassed() const { return config.IsBypassed(); }
  bool Is3dActive() const { return config.Is3dActive(); }
  bool IsAutoVolumeActive() const { return config.IsAutoVolumeActive(); }

  // The controller, for drivers that stand in for its watchers (tests).
  EngineController& Controller() const { return *controller; }
  // The clock the builds' fade wait reads (null: the steady clock), for tests that step time.
  void SetFadeWaitClock(FadeWaitClock* clock) { builder->SetFadeWaitClock(clock); }
  // A probe inside every later build (null: none), for tests that hold or break builds.
  void SetBuildProbe(BuildProbe* probe) { builder->SetBuildProbe(probe); }
  // Rebuilds as a changed sound target does.
  void OnSoundTargetChanged() { controller->OnSoundTargetChanged(); }

  // Read-only views for the effect's diagnostics and for tests.
  int CurrentSlotIndex() const { return chain.CurrentIndex(); }
  const PresetSlot* Slot(int index) const { return chain.Slot(index); }
  float FadeCounter(int index) const { return chain.FadeCounter(index); }
  double MasterGain() const { return chain.MasterGain(); }
  UINT32 BuiltSampleRate() const { return builder->BuiltSampleRate(); }
  uint32_t FailedBuilds() const { return builder->FailedBuilds(); }
  std::string LastBuildError() const { return builder->LastBuildError(); }
  bool SpeakerModeOk() const { return config.speakerModeOk.load(std::memory_order_acquire) != 0; }
  bool BypassRequested() const { return config.bypassRequested.load(std::memory_order_acquire) != 0; }
  bool Enabled() const { return config.settings.enabled.load(std::memory_order_acquire); }
  bool ThreeDEnabled() const { return config.settings.threeDEnabled.load(std::memory_order_acquire); }
  bool AutoVolumeEnabled() const { return config.settings.autoVolumeEnabled.load(std::memory_order_acquire); }
  // The settings object the controller listens to (null before Setup); its owner's watcher
  // re-reads it through OnKeyChanged.
  EffectSettings* Settings() const { return controller->Settings(); }

 private:
  EngineConfig config;                  // flags and the locked format
  ProcessingChain chain{config};        // the slots and the per-buffer chain
  SlotBuilder* builder = nullptr;       // owned, ordinary heap
  EngineController* controller = nullptr;  // owned, ordinary heap
  uint32_t savedFpControl = 0;          // constructing thread's control word
};
