// Preparing a slot off the real-time thread: its two stereo stages from the engine flags, its
// filters from the preset (or pass-through), and the rebuild on a new stream rate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "apo/engine/preset_slot.h"
#include "apo/engine/processing_engine.h"
#include "apo/settings/effect_settings.h"
#include "apo/settings/preset.h"
#include "platform/audio_engine.h"

namespace {

constexpr int32_t kSynthesisWorkSize = kSynthesisMaxTaps;

// Releases buildMutex when a build scope ends, also by an exception.
class BuildMutexRelease {
 public:
  explicit BuildMutexRelease(HANDLE mutex) : mutex(mutex) {}
  ~BuildMutexRelease() { ReleaseMutex(mutex); }
  BuildMutexRelease(const BuildMutexRelease&) = delete;
  BuildMutexRelease& operator=(const BuildMutexRelease&) = delete;

 private:
  HANDLE mutex;  // the mutex owned by the scope
};

}  // namespace

void ProcessingEngine::Prepare3dStage(PresetSlot& slot) {
  slot.threeDActive = Is3dActive();
  if (slot.threeDActive) {
    SetCrossfeedDefaults(slot.crossfeedParams, static_cast<float>(host->GetSampleRate()));
  }
  slot.fadeCounter.store(1.0f, std::memory_order_release);
}

void ProcessingEngine::PrepareAutoVolumeStage(PresetSlot& slot) {
  const UINT32 rate = host->GetSampleRate();
  // The band filters exist for a few rates only; at any other rate the stage would output
  // silence, so it stays out of the chain and channels 0 and 1 pass it unchanged.
  slot.autoVolumeActive = IsAutoVolumeActive() && HasDynamicsCoefficients(rate);
  if (slot.autoVolumeActive) {
    slot.dynamics.SetSampleRate(static_cast<float>(rate), slot.dynamicsParams);
  }
  slot.fadeCounter.store(1.0f, std::memory_order_release);
}

void ProcessingEngine::RebuildSlot(PresetSlot& slot) {
  if (WaitForSingleObject(buildMutex, INFINITE) != WAIT_OBJECT_0) {
    // Not owned: the slot keeps the filters of its previous build.
    ReleaseMutex(buildMutex);
    return;
  }
  BuildMutexRelease release(buildMutex);
  Preset* preset = host->GetPreset();
  const bool bypass = IsBypassed() || preset == nullptr || preset->invalid;
  if (bypass) {
    slot.convolutionActive = false;
    ResetSlotToBypass(slot);
  } else {
    BuildSlotFromPreset(*preset, slot);
  }
}

void ProcessingEngine::ResetSlotToBypass(PresetSlot& slot) {
  for (int c = 0; c < kConvolvedChannels; ++c) {
    slot.convolvers[c].LoadIdentity();
    slot.convolvers[c].Reset();
    slot.channelGains[c] = 1.0;
  }
  slot.ClearDelays();
  builtSampleRate.store(host->GetSampleRate(), std::memory_order_release);
  slot.fadeCounter.store(1.0f, std::memory_order_release);
}

void ProcessingEngine::BuildSlotFromPreset(const Preset& preset, PresetSlot& slot) {
  static_assert(kConvolvedChannels <= kPlannedChannels && kConvolverLength == kPlannedTaps,
                "the preset plan covers every convolved channel at the convolver's length");
  const UINT32 streamRate = host->GetSampleRate();
  const bool withTarget = threeDEnabled.load(std::memory_order_acquire) != 0;
  if (withTarget) {
    const int32_t target = settings != nullptr ? settings->soundTarget.load() : -1;
    BuildTargetCurve(curve, target, streamRate);
  }

  slot.convolutionActive = !IsBypassed();
  for (int c = 0; c < kConvolvedChannels; ++c) {
    PartitionedConvolver& convolver = slot.convolvers[c];
    // The plan made when the preset was read says which taps, if any, the channel gets.
    const FilterChoice choice = preset.plan.ForStream(c, streamRate);
    if (!choice.Loaded()) {
      convolver.LoadIdentity();
    } else {
      bool synthesised = false;
      if (withTarget) {
        std::fill(synthesisWork, synthesisWork + kSynthesisWorkSize, 0.0);
        // A failed synthesis leaves the taps at half level without the curve; the measured
        // filter is then loaded as it is, as with the 3D switch off.
        if (SynthesizeFilter(kConvolverLength, choice.taps, curve.targetResponseDb, synthesisWork, nullptr) ==
            kSynthesisOk) {
          if (choice.spread) SpreadToEvenTaps(synthesisWork, kConvolverLength);
          convolver.LoadDouble(synthesisWork);
          synthesised = true;
        }
      }
      if (!synthesised) {
        if (choice.spread) {
          std::vector<int32_t> taps(choice.taps, choice.taps + kConvolverLength);
          SpreadToEvenTaps(taps.data(), kConvolverLength);
          convolver.LoadFixedPoint(taps.data());
        } else {
          convolver.LoadFixedPoint(choice.taps);
        }
      }
    }
    slot.channelGains[c] = preset.plan.ChannelGain(c);
    convolver.Reset();
  }
  builtSampleRate.store(streamRate, std::memory_order_release);
  masterGain.store(preset.plan.MasterGain(), std::memory_order_release);
  slot.ClearDelays();
  slot.fadeCounter.store(1.0f, std::memory_order_release);
}

void ProcessingEngine::SizeInPlaceScratch(UINT32 samples) {
  if (samples <= inPlaceScratchSamples.load(std::memory_order_acquire)) return;
  void* block = nullptr;
  if (FAILED(AERT_Allocate(samples * static_cast<UINT32>(sizeof(float)), &block)) ||
      block == nullptr) {
    return;  // in-place buffers then switch without a cross-fade
  }
  std::memset(block, 0, samples * sizeof(float));
  // Withdraw the old buffer first; a Process call that already took it is waited for.
  inPlaceScratchSamples.store(0, std::memory_order_seq_cst);
  WaitForProcessCallInFlight();
  float* old = inPlaceScratch.exchange(static_cast<float*>(block), std::memory_order_acq_rel);
  inPlaceScratchSamples.store(samples, std::memory_order_release);
  AERT_Free(old);
}

HRESULT ProcessingEngine::SizeChannelDelays(UINT32 channels) {
  ChannelDelays* wider[kSlotCount] = {};
  bool any = false;
  for (int i = 0; i < kSlotCount; ++i) {
    const ChannelDelays* now = slots[i].delays.load(std::memory_order_acquire);
    if (now != nullptr && now->Channels() >= channels) continue;
    const HRESULT hr = ChannelDelays::Create(channels, kLatencyFrames, &wider[i]);
    if (FAILED(hr)) {
      for (ChannelDelays* made : wider) ChannelDelays::Destroy(made);
      return hr;
    }
    any = true;
  }
  if (!any) return S_OK;
  // No build may clear a slot's delays while they are replaced.
  if (WaitForSingleObject(applyMutex, INFINITE) != WAIT_OBJECT_0) {
    for (ChannelDelays* made : wider) ChannelDelays::Destroy(made);
    return E_FAIL;
  }
  ChannelDelays* old[kSlotCount] = {};
  for (int i = 0; i < kSlotCount; ++i) {
    if (wider[i] != nullptr) old[i] = slots[i].delays.exchange(nullptr, std::memory_order_seq_cst);
  }
  // A Process call that already took the old delays is waited for; later ones find none.
  WaitForProcessCallInFlight();
  for (int i = 0; i < kSlotCount; ++i) {
    if (wider[i] == nullptr) continue;
    slots[i].delays.store(wider[i], std::memory_order_seq_cst);
    ChannelDelays::Destroy(old[i]);
  }
  ReleaseMutex(applyMutex);
  return S_OK;
}

HRESULT ProcessingEngine::OnStreamLocked(UINT32 channelCount, UINT32 maxFrameCount) {
  if (slotsReady.load(std::memory_order_acquire) && channelCount > 0) {
    const HRESULT hr = SizeChannelDelays(channelCount);
    if (FAILED(hr)) return hr;
  }
  const uint64_t samples = static_cast<uint64_t>(channelCount) * maxFrameCount;
  if (slotsReady.load(std::memory_order_acquire) && samples > 0 &&
      samples * sizeof(float) <= 0xFFFFFFFFull) {
    SizeInPlaceScratch(static_cast<UINT32>(samples));
  }

  const UINT32 rate = host->GetSampleRate();
  lockedPeriodMicroseconds.store(
      rate == 0 ? 0 : static_cast<int64_t>(uint64_t{maxFrameCount} * 1000000u / rate), std::memory_order_release);
  if (rate == 0 || IsBypassed()) return S_OK;
  const UINT32 oldRate = builtSampleRate.load(std::memory_order_acquire);
  if (oldRate == rate) return S_OK;
  ApplySettings();
  if (oldRate == 0 && slotsReady.load(std::memory_order_acquire)) {
    // The first build with a real rate replaces a build that never carried audio: no fade.
    slots[0].fadeCounter.store(kFadeEnd, std::memory_order_release);
    slots[1].fadeCounter.store(kFadeEnd, std::memory_order_release);
  }
  return S_OK;
}
