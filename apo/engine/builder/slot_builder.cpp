// Building a slot off the real-time thread and publishing it: the fade wait, the two stereo
// stages, the filters (from the preset in slot_build.cpp, or pass-through), the publication.
#include "apo/engine/builder/slot_builder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "apo/dsp/filter_synthesis.h"
#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/chain/processing_chain.h"
#include "apo/engine/stages/channel_delays.h"
#include "apo/engine/stages/channel_filter.h"
#include "apo/engine/stages/engine_constants.h"
#include "apo/settings/preset.h"

using engine::kFadeEnd;
using engine::kSlotCount;

namespace {

// A fade lasts 8191 frames; while buffers keep arriving a rebuild of the fading-out slot waits
// for it. More than two buffer periods of the last locked format without a buffer, and at least
// 50 ms, means the stream has stopped (before any lock, 50 ms). The floor keeps short buffers
// from being judged stopped by one buffer that a busy system delivers a few milliseconds late.
// Misjudging it only cuts the fade short: the real-time thread then drops the fade instead of
// reading the slot, an audible step.
constexpr auto kShortestStreamIdle = std::chrono::microseconds(50000);
// Upper bound of that wait whatever the stream does (8191 frames at 8000 Hz is about 1 s),
// longer only when three periods of a slow stream exceed it.
constexpr auto kLongestFadeWait = std::chrono::microseconds(2000000);
// The longest period these judgements take from a locked format: no audio engine runs longer
// buffers, and a format may declare billions of frames (a lock would then wait for days for a
// fade that only buffers can end).
constexpr int64_t kLongestJudgedPeriodMicroseconds = 500000;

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

class SteadyFadeWaitClock final : public FadeWaitClock {
 public:
  std::chrono::microseconds Now() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void Pause() override { Sleep(1); }
};

SteadyFadeWaitClock steadyFadeWaitClock;

}  // namespace

SlotBuilder::SlotBuilder(const EngineConfig& config, ProcessingChain& chain)
    : waitClock(&steadyFadeWaitClock), config(config), chain(chain) {
  curve.curveSampleRate = 0;
  curve.curveTarget = -1;
  synthesisPlansHeld = CreateSynthesisPlans();
}

SlotBuilder::~SlotBuilder() {
  delete[] curve.targetResponseDb;
  delete[] curve.frequencyGrid;
  delete[] curve.bandResponseScratch;
  delete[] synthesisWork;
  delete[] spreadWork;
  curve = TargetCurve{};
  if (buildMutex != nullptr) CloseHandle(buildMutex);
  buildMutex = nullptr;
  if (synthesisPlansHeld) DestroySynthesisPlans();
}

HRESULT SlotBuilder::Create() {
  if (buildMutex == nullptr) {
    buildMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (buildMutex == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  }
  if (curve.targetResponseDb == nullptr) curve.targetResponseDb = new double[kCurvePointCount]();
  if (curve.frequencyGrid == nullptr) curve.frequencyGrid = new double[kCurvePointCount]();
  if (curve.bandResponseScratch == nullptr) {
    curve.bandResponseScratch = new double[kCurvePointCount]();
  }
  if (synthesisWork == nullptr) synthesisWork = new double[engine::kSynthesisWorkSize]();
  if (spreadWork == nullptr) spreadWork = new int32_t[engine::kConvolverLength]();
  ReserveTargetCurveCache();
  return S_OK;
}

std::string SlotBuilder::ReadUnderBuildLock(const char* record) const {
  if (buildMutex == nullptr) return {};
  MutexHold hold(buildMutex);
  return hold.Owned() ? std::string(record) : std::string();
}

std::string SlotBuilder::LastBuildError() const { return ReadUnderBuildLock(lastBuildError); }

std::string SlotBuilder::LastLoadError() const { return ReadUnderBuildLock(lastLoadError); }

int64_t SlotBuilder::JudgedPeriodMicroseconds() const {
  return std::min(config.lockedPeriodMicroseconds.load(std::memory_order_acquire), kLongestJudgedPeriodMicroseconds);
}

std::chrono::microseconds SlotBuilder::StreamIdleTime() const {
  return std::max(kShortestStreamIdle, std::chrono::microseconds(2 * JudgedPeriodMicroseconds()));
}

void SlotBuilder::SetFadeWaitClock(FadeWaitClock* clock) {
  waitClock = clock != nullptr ? clock : &steadyFadeWaitClock;
}

std::chrono::microseconds SlotBuilder::LongestFadeWait() const {
  return std::max(kLongestFadeWait, std::chrono::microseconds(3 * JudgedPeriodMicroseconds()));
}

void SlotBuilder::ClaimSlotForRebuild(int32_t index) {
  const PresetSlot& current = *chain.Slot(ProcessingChain::OtherIndex(index));
  if (current.fadeCounter.load(std::memory_order_acquire) < kFadeEnd) {
    const auto idle = StreamIdleTime();
    const auto longest = LongestFadeWait();
    const auto start = waitClock->Now();
    auto lastActivity = start;
    uint32_t seen = chain.ProcessSequence();
    while (current.fadeCounter.load(std::memory_order_acquire) < kFadeEnd) {
      const auto now = waitClock->Now();
      const uint32_t sequence = chain.ProcessSequence();
      if (sequence != seen || (sequence & 1u) != 0) {
        seen = sequence;
        lastActivity = now;
      }
      if (now - lastActivity > idle || now - start > longest) break;
      waitClock->Pause();
    }
  }
  chain.Claim(index);
}

void SlotBuilder::Apply(const BuildRequestSource& source) {
  if (!chain.Ready() || buildMutex == nullptr) return;
  // Two watcher threads and the locking thread may change the configuration at once; choosing
  // the slot, preparing, building and publishing it is one step.
  MutexHold hold(buildMutex);
  if (!hold.Owned()) return;

  const int32_t next = ProcessingChain::OtherIndex(chain.CurrentIndex());
  PresetSlot& slot = *chain.Slot(next);
  ClaimSlotForRebuild(next);
  // Nothing the slot heard in an earlier build carries into this one.
  slot.ResetRunningState();
  try {
    const BuildRequest request = source.CurrentRequest();
    // The stages the slot runs are the plan's, as the tool reports them.
    const StagePlan plan = PlanStages(request.stages);
    Prepare3dStage(slot, plan, request);
    PrepareAutoVolumeStage(slot, plan, request);
    RebuildSlot(slot, plan, request);
  } catch (const std::exception& error) {
    // Out of ordinary memory during the build: the slot keeps what was loaded so far, which is
    // a valid filter state, and is published like any other build.
    std::strncpy(lastBuildError, error.what(), sizeof(lastBuildError) - 1);
    failedBuilds.fetch_add(1, std::memory_order_acq_rel);
  }
  chain.Publish(next);
  chain.ReleaseClaim();
}

void SlotBuilder::Prepare3dStage(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request) {
  // A stage that cannot take the format stays out of the chain.
  slot.threeDActive = plan.threeD == StageUse::kRuns && slot.crossfeed->Prepare(request.format);
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}

void SlotBuilder::PrepareAutoVolumeStage(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request) {
  // Where the plan finds no band filters for the rate the stage stays out of the chain, and
  // channels 0 and 1 pass it unchanged.
  slot.autoVolumeActive = plan.autoVolume == StageUse::kRuns && slot.dynamics.Prepare(request.format);
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}

void SlotBuilder::RebuildSlot(PresetSlot& slot, const StagePlan& plan, const BuildRequest& request) {
  if (buildProbe != nullptr) buildProbe->BeforeFilters(request);
  if (plan.convolvers == StageUse::kRuns) {
    BuildSlotFromPreset(*request.stages.preset, slot, plan, request);
  } else {
    slot.convolutionActive = false;
    ResetSlotToBypass(slot, request);
  }
}

void SlotBuilder::ResetSlotToBypass(PresetSlot& slot, const BuildRequest& request) {
  for (int c = 0; c < engine::kConvolvedChannels; ++c) {
    LoadConvolver(slot, c, ChannelTaps{});  // the identity
    slot.channelGains[c] = 1.0;
  }
  slot.ClearDelays();
  builtSampleRate.store(request.stages.sampleRate, std::memory_order_release);
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}

HRESULT SlotBuilder::SizeChannelDelays() {
  const UINT32 channels = config.lockedChannels.load(std::memory_order_acquire);
  if (channels == 0) return S_OK;
  ChannelDelays* wider[kSlotCount] = {};
  bool any = false;
  for (int i = 0; i < kSlotCount; ++i) {
    const ChannelDelays* now = chain.Slot(i)->delays.load(std::memory_order_acquire);
    if (now != nullptr && now->Channels() >= channels) continue;
    const HRESULT hr = ChannelDelays::Create(channels, engine::kLatencyFrames, &wider[i]);
    if (FAILED(hr)) {
      for (ChannelDelays* made : wider) ChannelDelays::Destroy(made);
      return hr;
    }
    any = true;
  }
  if (!any) return S_OK;
  // No build may clear a slot's delays while they are replaced.
  MutexHold hold(buildMutex);
  if (!hold.Owned()) {
    for (ChannelDelays* made : wider) ChannelDelays::Destroy(made);
    return E_FAIL;
  }
  chain.ReplaceDelays(wider);
  return S_OK;
}
