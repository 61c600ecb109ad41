// Builds a configuration beside the one that plays: prepares the slot that is not current from
// one BuildRequest (stereo stages, filters from the request's preset or pass-through), publishes
// it, and lets the real-time chain cross-fade to it. What a build is made from comes in the
// request alone; the record is read only for the locked stream's buffer period and width (the
// fade wait, the delays' size).
//
// Threading: every operation runs on a control thread (the engine's setup and lock, the
// watchers' apply threads), never on the real-time thread. One lock, buildMutex, serialises each
// build as a whole (choice of slot, preparation, filters, publication) and the replacement of
// the chain's delays. A build never makes the real-time thread wait: while buffers keep arriving
// it waits for a running fade to end before it rebuilds the slot that fades out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "apo/dsp/status.h"
#include "apo/dsp/target_curve.h"
#include "apo/engine/builder/build_request.h"
#include "apo/engine/chain/engine_config.h"
#include "apo/engine/stages/chain_stage.h"
#include "apo/engine/stages/stage_plan.h"
#include "platform/win32.h"

class Preset;
class ProcessingChain;
struct ChannelTaps;
struct PresetSlot;

// The time the fade wait reads and its pause between two looks at the stream: the steady clock
// and a 1 ms sleep, unless a test steps the time itself to play buffers late on purpose.
class FadeWaitClock {
 public:
  virtual std::chrono::microseconds Now() = 0;
  virtual void Pause() = 0;

 protected:
  ~FadeWaitClock() = default;
};

// A test's look inside a build: called under the build lock once the stages are prepared, before
// the filters are loaded. It may hold the build, count it, or end it early by throwing (the build
// is then published and recorded as one that an exception cut short). The effect sets none.
class BuildProbe {
 public:
  virtual void BeforeFilters(const BuildRequest& request) = 0;

 protected:
  ~BuildProbe() = default;
};

class SlotBuilder {
 public:
  // Takes the process-wide synthesis plans (shared across engines); without them every
  // synthesis fails and builds load the measured filters.
  SlotBuilder(const EngineConfig& config, ProcessingChain& chain);
  ~SlotBuilder();
  SlotBuilder(const SlotBuilder&) = delete;
  SlotBuilder& operator=(const SlotBuilder&) = delete;

  // The lock (its failure is the thread's last Win32 error as an HRESULT) and the build's
  // buffers (ordinary heap). Parts that exist are kept.
  HRESULT Create();

  // Builds what `source` asks for into the slot that is not current and makes it current.
  // Does nothing before Create and the chain's slots exist.
  void Apply(const BuildRequestSource& source);

  // Widens both slots' delays to the locked stream's channel count (real-time memory, silent);
  // keeps the old on failure and returns the error.
  HRESULT SizeChannelDelays();

  // The clock of the fade wait; null restores the steady clock. Only while no build runs.
  void SetFadeWaitClock(FadeWaitClock* clock);
  // The probe of every later build; null for none. Only while no build runs.
  void SetBuildProbe(BuildProbe* probe) { buildProbe = probe; }

  // Stream rate of the last build, 0 before any with a rate.
  UINT32 BuiltSampleRate() const { return builtSampleRate.load(std::memory_order_acquire); }
  // Builds that an exception cut short (each still published what it had loaded, which is a
  // valid filter state), and what the last one said (waits for a build under way).
  uint32_t FailedBuilds() const { return failedBuilds.load(std::memory_order_acquire); }
  std::string LastBuildError() const;
  // Channels of builds whose convolver refused its filter load or reset (leaving it as it was),
  // and the last one's first refused call as "channel C: call: status" (waits for a build under
  // way).
  uint32_t FailedLoads() const { return failedLoads.load(std::memory_order_acquire); }
  std::string LastLoadError() const;

 private:
  // Keeps the real-time thread off slot `index` until the chain's claim is released.
  void ClaimSlotForRebuild(int32_t index);
  // The locked buffer period (of the last lock, also after its unlock), as long as a real
  // stream's can be; 0 before any lock.
  int64_t JudgedPeriodMicroseconds() const;
  // How long the builder waits without a buffer before it counts the stream as stopped.
  std::chrono::microseconds StreamIdleTime() const;
  std::chrono::microseconds LongestFadeWait() const;
  // Each stage as `plan` says, prepared for the request's format.
  void Prepare3dStage(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request);
  void PrepareAutoVolumeStage(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request);
  void RebuildSlot(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request);
  void ResetSlotToBypass(PresetSlot& slot, const BuildRequest& request);
  // slot_build.cpp: the convolvers run; each channel loads what the plan chose for it.
  void BuildSlotFromPreset(const Preset& preset, PresetSlot& slot, const StagePlan& plan, const BuildRequest& request);
  // Gives channel `channel`'s convolver `taps` (the identity when they name none) and clears its
  // signal state; the first call it refuses is recorded. Under buildMutex.
  void LoadConvolver(PresetSlot& slot, int channel, const ChannelTaps& taps);
  // Counts a channel whose convolver refused `call`, and describes it; under buildMutex.
  void RecordLoad(int channel, const char* call, Status status);
  // A copy of a record written under buildMutex, empty before Create or when the wait fails.
  std::string ReadUnderBuildLock(const char* record) const;

  FadeWaitClock* waitClock;                  // not owned; the steady clock unless a test's
  BuildProbe* buildProbe = nullptr;          // not owned; a test's, null in the effect
  const EngineConfig& config;                // the engine's record; the locked buffer period
  ProcessingChain& chain;                    // the slots built and published
  HANDLE buildMutex = nullptr;               // serialises builds as a whole
  TargetCurve curve{};                       // target-curve buffers (ordinary heap) and keys
  double* synthesisWork = nullptr;           // the synthesis output of a build
  int32_t* spreadWork = nullptr;             // kConvolverLength measured taps spread over the even ones
  std::atomic<UINT32> builtSampleRate{0};    // stream rate at the last slot build
  std::atomic<uint32_t> failedBuilds{0};     // builds an exception ended early
  char lastBuildError[128] = {};             // what() of the last such exception; under buildMutex
  std::atomic<uint32_t> failedLoads{0};      // channels of builds whose convolver refused a call
  char lastLoadError[128] = {};              // the last one described; under buildMutex
  bool synthesisPlansHeld = false;           // CreateSynthesisPlans succeeded for this builder
};
