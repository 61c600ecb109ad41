// The per-buffer chain. Everything here runs on the audio engine's real-time thread: no lock,
// no allocation, no wait, no system call but the floating-point control word.
#include "apo/engine/chain/processing_chain.h"

#include <algorithm>

#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/chain/sample_guard.h"
#include "apo/engine/stages/stage_plan.h"
#include "platform/audio_engine.h"
#include "platform/runtime.h"

namespace {

using engine::kConvolvedChannels;
using engine::kFadeEnd;

// The recursive filters decay into denormals in silence; keep them flushed on this thread.
RT_CODE_SECTION void EnsureDenormalsFlushed() {
  unsigned int word = 0;
  _controlfp_s(&word, 0, 0);
  if ((word & _MCW_DN) != _DN_FLUSH) _controlfp_s(&word, _DN_FLUSH, _MCW_DN);
}

RT_CODE_SECTION void ScaleColumn(float* column, UINT32 stride, UINT32 frames, float gain) {
  for (UINT32 f = 0; f < frames; ++f) {
    float& sample = column[static_cast<size_t>(f) * stride];
    sample = static_cast<float>(static_cast<double>(sample) * gain);
  }
}

// Silences `frames` leading frames of an interleaved buffer.
RT_CODE_SECTION void Silence(float* buffer, UINT32 channels, UINT32 frames) {
  const size_t samples = static_cast<size_t>(channels) * frames;
  for (size_t i = 0; i < samples; ++i) buffer[i] = 0.0f;
}

}  // namespace

RT_CODE_SECTION void ProcessingChain::RunSlotChain(PresetSlot& slot, float* buffer,
                                                    UINT32 channelCount, UINT32 frameCount) {
  // The two stereo stages need a pair (the stage plan's rule, judged here for every buffer); a
  // one-channel stream goes straight to its convolver.
  if (StereoStagesFit(channelCount)) {
    if (slot.threeDActive) slot.crossfeed->Process(buffer, channelCount, frameCount);
    if (slot.autoVolumeActive) slot.dynamics.Process(buffer, channelCount, frameCount);
  }
  if (slot.convolutionActive) {
    slot.convolvers.Process(buffer, channelCount, frameCount);
    const UINT32 convolved = std::min<UINT32>(channelCount, kConvolvedChannels);
    for (UINT32 c = 0; c < convolved; ++c) {
      const float gain = config.IsBypassed() ? 1.0f : static_cast<float>(slot.channelGains[c]);
      ScaleColumn(buffer + c, channelCount, frameCount, gain);
    }
  }
  // The channels the convolvers leave. Null only while the stream is being locked; a call then
  // passes these channels undelayed.
  ChannelDelays* delays = slot.delays.load(std::memory_order_seq_cst);
  if (delays != nullptr) delays->Process(buffer, channelCount, frameCount);
}

RT_CODE_SECTION void ProcessingChain::ForgetHistory(PresetSlot& current) {
  current.ResetRunningState();
  // The slot fading out heard the same input; a fresh effect would not be fading at all.
  current.fadeCounter.store(kFadeEnd, std::memory_order_release);
}

RT_CODE_SECTION void ProcessingChain::Process(float* output, float* input, UINT32 channelCount,
                                               UINT32 frameCount) {
  // Odd while this call runs: a builder that claims a slot waits for the call under way, and
  // the claim is seen by every call that starts after it (both sides are sequentially
  // consistent).
  processSequence.fetch_add(1, std::memory_order_seq_cst);
  EnsureDenormalsFlushed();

  const size_t samples = static_cast<size_t>(channelCount) * frameCount;
  const float g = config.MasterGainApplies() ? static_cast<float>(masterGain.load(std::memory_order_relaxed)) : 1.0f;

  if (!slotsReady.load(std::memory_order_acquire)) {
    if (sample_guard::GainIntoBoth(output, input, samples, g) != 0) {
      const UINT32 poisoned = sample_guard::FramesThroughLastPoison(output, channelCount, frameCount);
      Silence(output, channelCount, poisoned);
      if (input != output) Silence(input, channelCount, poisoned);
    }
    processSequence.fetch_add(1, std::memory_order_release);
    return;
  }

  const int32_t index = currentSlotIndex.load(std::memory_order_acquire);
  PresetSlot& current = slots[index];
  PresetSlot& previous = slots[OtherIndex(index)];

  float counter = current.fadeCounter.load(std::memory_order_relaxed);
  bool fading = counter < kFadeEnd;
  if (fading && claimedSlot.load(std::memory_order_seq_cst) == OtherIndex(index)) {
    // The fading-out slot is being rebuilt (the stream had stopped mid-fade): the fade ends.
    counter = kFadeEnd;
    current.fadeCounter.store(counter, std::memory_order_release);
    fading = false;
  }

  // The fading-out chain needs the gained input untouched by the current chain. It is `input`
  // when the buffers differ; for an in-place buffer, the scratch copy sized at lock time.
  float* fadeInput = nullptr;
  if (fading) {
    if (output != input) {
      fadeInput = input;
    } else if (inPlaceScratchSamples.load(std::memory_order_seq_cst) >= samples) {
      fadeInput = inPlaceScratch.load(std::memory_order_relaxed);
    }
  }

  // The gain loop also looks for poison, the entry guard's only cost on clean audio.
  int32_t poison = 0;
  float* copy = input;
  if (fadeInput != nullptr && fadeInput != input) {
    copy = fadeInput;
    poison = sample_guard::GainIntoTwo(input, output, fadeInput, samples, g);
  } else {
    poison = sample_guard::GainIntoBoth(output, input, samples, g);
  }
  if (poison != 0) {
    // Everything up to the last poisoned frame is dropped: those frames go through the chain as
    // silence, from the state a fresh effect starts with, so what follows comes out as a fresh
    // effect would make it.
    const UINT32 poisoned = sample_guard::FramesThroughLastPoison(output, channelCount, frameCount);
    Silence(output, channelCount, poisoned);
    if (copy != output) Silence(copy, channelCount, poisoned);
    ForgetHistory(current);
    counter = kFadeEnd;
    fading = false;
  }

  RunSlotChain(current, output, channelCount, frameCount);

  if (fading) {
    // The slot fading out runs only the frames the fade still mixes: its state must not depend
    // on where the buffer ends.
    const float left = kFadeEnd - counter;
    const UINT32 fadeFrames = left < static_cast<float>(frameCount) ? static_cast<UINT32>(left) : frameCount;
    if (fadeInput != nullptr) RunSlotChain(previous, fadeInput, channelCount, fadeFrames);
    UINT32 frame = 0;
    for (; frame < frameCount && counter < kFadeEnd; ++frame) {
      const float w = counter / kFadeEnd;
      if (fadeInput != nullptr) {
        const double newWeight = w;
        const double oldWeight = 1.0 - newWeight;
        float* out = output + static_cast<size_t>(frame) * channelCount;
        const float* old = fadeInput + static_cast<size_t>(frame) * channelCount;
        for (UINT32 c = 0; c < channelCount; ++c) {
          out[c] = static_cast<float>(oldWeight * old[c] + newWeight * out[c]);
        }
      }
      counter += 1.0f;
    }
    current.fadeCounter.store(counter, std::memory_order_release);
  }

  processSequence.fetch_add(1, std::memory_order_release);
}
