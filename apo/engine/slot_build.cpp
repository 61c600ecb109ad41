// The filters of a slot from the preset: per channel the measured taps, through the synthesis
// with the target curve while the 3D switch is on, spread for a 192000 stream. Control threads,
// under the builder's lock.
#include <algorithm>
#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "apo/engine/engine_constants.h"
#include "apo/engine/preset_slot.h"
#include "apo/engine/processing_chain.h"
#include "apo/engine/slot_builder.h"
#include "apo/settings/preset.h"

using engine::kConvolvedChannels;
using engine::kConvolverLength;
using engine::kSynthesisWorkSize;

namespace {

template <class T>
void SpreadToEvenTaps(T* taps, int32_t count) {
  std::vector<T> original(taps, taps + count);
  std::fill(taps, taps + count, T{});
  for (int32_t i = 0; i < count / 2; ++i) taps[2 * i] = original[i];
}

}  // namespace

void SlotBuilder::BuildSlotFromPreset(const Preset& preset, PresetSlot& slot, const BuildRequest& request) {
  const UINT32 streamRate = request.sampleRate;
  const bool spread = engine::SpreadsFilters(streamRate);
  ImpulseResponse response;
  response.sampleRate = engine::FilterDesignRate(streamRate);

  const bool withTarget = request.withTargetCurve;
  if (withTarget) BuildTargetCurve(curve, request.soundTarget, streamRate);

  slot.convolutionActive = !request.bypassed;
  for (int c = 0; c < kConvolvedChannels; ++c) {
    PartitionedConvolver& convolver = slot.convolvers[c];
    if (preset.IsChannelBypassed(c) || !preset.LoadChannelFilter(c, response) ||
        response.sampleCount != kConvolverLength ||
        static_cast<int32_t>(response.samples.size()) < kConvolverLength) {
      convolver.LoadIdentity();
    } else {
      bool synthesised = false;
      if (withTarget) {
        std::fill(synthesisWork, synthesisWork + kSynthesisWorkSize, 0.0);
        // A failed synthesis leaves the taps at half level without the curve; the measured
        // filter is then loaded as it is, as with the 3D switch off.
        if (SynthesizeFilter(kConvolverLength, response.samples.data(), curve.targetResponseDb,
                             synthesisWork, nullptr) == kSynthesisOk) {
          if (spread) SpreadToEvenTaps(synthesisWork, kConvolverLength);
          convolver.LoadDouble(synthesisWork);
          synthesised = true;
        }
      }
      if (!synthesised) {
        if (spread) {
          std::vector<int32_t> taps(response.samples.begin(),
                                    response.samples.begin() + kConvolverLength);
          SpreadToEvenTaps(taps.data(), kConvolverLength);
          convolver.LoadFixedPoint(taps.data());
        } else {
          convolver.LoadFixedPoint(response.samples.data());
        }
      }
    }
    slot.channelGains[c] = preset.ChannelGain(c);
    convolver.Reset();
  }
  builtSampleRate.store(streamRate, std::memory_order_release);
  chain.SetMasterGain(preset.MasterGain());
  slot.ClearDelays();
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}
