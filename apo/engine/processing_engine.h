// The effect's own signal path: two preset slots (one current, one prepared or fading out), the
// settings object and the two watchers that report changes, and the per-buffer chain.
//
// Threading:
// - Process runs on the audio engine's real-time thread. It takes no lock, allocates nothing and
//   makes no system call apart from reading and setting the floating-point control word.
// - Setup, OnStreamLocked and the destructor run on the thread that drives the effect; the
//   listener operations run on the watchers' apply threads (and once on the Setup thread).
// - Flags are std::atomic, written by exchange. ApplySettings is serialised as a whole by
//   applyMutex; filter builds additionally hold buildMutex. A slot is written only while
//   Process is kept off it: the builder waits for a running fade while buffers keep arriving,
//   and the real-time thread drops a fade whose fading-out slot is claimed for a rebuild.
// - The engine object and everything Process touches live in real-time memory: the effect
//   allocates sizeof(ProcessingEngine) with AERT_Allocate and placement-constructs it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "apo/dsp/target_curve.h"
#include "apo/engine/engine_host.h"
#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "platform/win32.h"

class EffectSettings;
class EndpointMonitor;
class Preset;
class RegistryKeyWatcher;
struct PresetSlot;

// The engine listens to two endpoint watchers through the same interface; these two bases give
// each watcher its own entry point.
class SpeakerModeFlagListener : public EndpointFlagListener {
 public:
  void OnFlagChanged(bool flag) final { OnSpeakerModeFlagChanged(flag); }

 protected:
  virtual void OnSpeakerModeFlagChanged(bool notAllowed) = 0;
};

class BypassRequestFlagListener : public EndpointFlagListener {
 public:
  void OnFlagChanged(bool flag) final { OnBypassRequestFlagChanged(flag); }

 protected:
  virtual void OnBypassRequestFlagChanged(bool requested) = 0;
};

class ProcessingEngine : public SettingsListener,
                         public SpeakerModeFlagListener,
                         public BypassRequestFlagListener {
 public:
  static constexpr int kSlotCount = 2;
  static constexpr int kConvolvedChannels = 2;
  static constexpr int kDelayedChannels = 8;  // channels delayed before a stream is locked
  static constexpr int kLatencyFrames = 64;
  static constexpr int kConvolverLength = 1024;
  static constexpr int kConvolverBlockSize = 64;
  static constexpr float kFadeEnd = 8192.0f;

  explicit ProcessingEngine(EngineHost* host);
  ~ProcessingEngine() override;
  ProcessingEngine(const ProcessingEngine&) = delete;
  ProcessingEngine& operator=(const ProcessingEngine&) = delete;

  // Creates slots, stages, settings and watchers and makes the first slot current. Called once.
  HRESULT Setup(const WideString& deviceId);

  // Real-time. Interleaved frames; input is overwritten (it is the fading-out chain's buffer when
  // output differs from it). output may equal input. A sample that is not finite or exceeds
  // 2^64 after the master gain silences the buffer up to its frame, and the current slot goes on
  // from a fresh effect's state (any fade ends): no such sample ever reaches the output.
  void Process(float* output, float* input, UINT32 channelCount, UINT32 frameCount);

  // After a successful lock: sizes the delays for channelCount channels and the in-place scratch
  // buffer for channelCount x maxFrameCount samples, records the buffer period, and rebuilds the
  // slots when the stream rate differs from the last build. E_OUTOFMEMORY (or the allocator's
  // error) when the delays cannot be sized; the stream must not run then.
  HRESULT OnStreamLocked(UINT32 channelCount, UINT32 maxFrameCount);

  int GetLatencyFrames() const { return kLatencyFrames; }

  bool IsBypassed() const;
  bool Is3dActive() const;
  bool IsAutoVolumeActive() const;

  // SettingsListener.
  void OnEnabledChanged() override;
  void On3dEnabledChanged() override;
  void OnAutoVolumeEnabledChanged() override;
  void OnSoundTargetChanged() override;
  void OnSpeakerModeMonitoringChanged() override;

  // Read-only views for the effect's diagnostics and for tests.
  int CurrentSlotIndex() const { return currentSlotIndex.load(std::memory_order_acquire); }
  const PresetSlot* Slot(int index) const;
  float FadeCounter(int index) const;
  double MasterGain() const { return masterGain.load(std::memory_order_acquire); }
  UINT32 BuiltSampleRate() const { return builtSampleRate.load(std::memory_order_acquire); }
  bool SpeakerModeOk() const { return speakerModeOk.load(std::memory_order_acquire) != 0; }
  bool BypassRequested() const { return bypassRequested.load(std::memory_order_acquire) != 0; }
  bool Enabled() const { return enabled.load(std::memory_order_acquire) != 0; }
  bool ThreeDEnabled() const { return threeDEnabled.load(std::memory_order_acquire) != 0; }
  bool AutoVolumeEnabled() const { return autoVolumeEnabled.load(std::memory_order_acquire) != 0; }
  // The settings object the engine listens to (null before Setup); its owner's watcher re-reads
  // it through OnKeyChanged.
  EffectSettings* Settings() const { return settings; }

 protected:
  // EndpointFlagListener, once per watcher.
  void OnSpeakerModeFlagChanged(bool notAllowed) override;
  void OnBypassRequestFlagChanged(bool requested) override;

 private:
  // Control paths (settings_application.cpp, slot_build.cpp).
  void ApplySettings();
  void Prepare3dStage(PresetSlot& slot);
  void PrepareAutoVolumeStage(PresetSlot& slot);
  void RebuildSlot(PresetSlot& slot);
  void ResetSlotToBypass(PresetSlot& slot);
  void BuildSlotFromPreset(const Preset& preset, PresetSlot& slot);
  // Keeps the real-time thread off slot `index` until ReleaseSlotClaim: waits for a running fade
  // while buffers keep arriving, then for the buffer under way.
  void ClaimSlotForRebuild(int index);
  void ReleaseSlotClaim();
  // Returns once no Process call that began before this call is still running.
  void WaitForProcessCallInFlight() const;
  // Setup's steps (engine_setup.cpp).
  HRESULT CreateSlots();
  HRESULT CreateSlotStages(PresetSlot& slot);
  void DestroySlots();
  // Grows the in-place scratch buffer to `samples` (real-time memory); keeps the old on failure.
  void SizeInPlaceScratch(UINT32 samples);
  // Widens both slots' delays to `channels` (real-time memory, silent); keeps the old on failure
  // and returns the error.
  HRESULT SizeChannelDelays(UINT32 channels);
  // How long the builder waits without a buffer before it counts the stream as stopped.
  std::chrono::microseconds StreamIdleTime() const;
  std::chrono::microseconds LongestFadeWait() const;
  // The per-buffer chain of one slot, in place on `buffer` (processing_engine_process.cpp).
  void RunSlotChain(PresetSlot& slot, float* buffer, UINT32 channelCount, UINT32 frameCount);
  // Real-time: after poison, the current slot starts again from a fresh effect's state.
  void ForgetHistory(PresetSlot& current);

  PresetSlot* slots = nullptr;  // the two slots, real-time memory, null before Setup
  std::atomic<int32_t> currentSlotIndex{0};  // slot that Process runs; written by exchange only
  RegistryKeyWatcher* settingsWatcher = nullptr;  // owned; watches the settings key
  EffectSettings* settings = nullptr;             // owned; the five setting values
  EndpointMonitor* endpointMonitor = nullptr;     // owned; watches the endpoint's FxProperties
  SpeakerModeWatcher* speakerModeWatcher = nullptr;        // owned; reports to listener 2
  BypassRequestWatcher* bypassRequestWatcher = nullptr;    // owned; reports to listener 3
  EngineHost* host;                                       // not owned; preset and rate source
  std::atomic<int32_t> enabled{1};            // copy of TarvokEnabled, 0 or 1
  std::atomic<int32_t> threeDEnabled{1};      // copy of Tarvok3dEnabled, 0 or 1
  std::atomic<int32_t> autoVolumeEnabled{1};  // copy of TarvokAutoVolumeEnabled, 0 or 1
  std::atomic<int32_t> speakerModeOk{1};      // the endpoint's speaker mode allows processing
  std::atomic<int32_t> bypassRequested{0};    // the endpoint asks for processing to stop
  std::atomic<UINT32> builtSampleRate{0};     // stream rate at the last slot build
  std::atomic<int64_t> lockedPeriodMicroseconds{0};  // buffer period of the locked format, 0 none
  std::atomic<double> masterGain{1.0};        // linear gain on every sample, from the preset
  HANDLE buildMutex = nullptr;                // serialises filter builds
  HANDLE applyMutex = nullptr;                // serialises ApplySettings as a whole
  TargetCurve curve{};                        // target-curve buffers (ordinary heap) and keys
  double* synthesisWork = nullptr;            // 4096 doubles, the synthesis output of a build
  std::atomic<float*> inPlaceScratch{nullptr};   // fading-out chain's input when output == input
  std::atomic<UINT32> inPlaceScratchSamples{0};  // usable samples of inPlaceScratch, 0 none
  std::atomic<uint32_t> processSequence{0};   // odd while Process runs; +2 per call
  std::atomic<int32_t> claimedSlot{-1};       // slot being rebuilt, -1 none; Process keeps off it
  std::atomic<bool> slotsReady{false};        // both slots have all their stages
  bool synthesisPlansHeld = false;            // CreateSynthesisPlans succeeded for this engine
  uint32_t savedFpControl = 0;                // constructing thread's control word
};
