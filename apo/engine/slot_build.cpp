// The filters of a slot from the preset's plan: per channel the taps chosen for the stream rate,
// through the synthesis with the target curve while the 3D switch is on, spread when the plan
// says so. Control threads, under the builder's lock.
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

void SlotBuilder::BuildSlotFromPreset(const Preset& preset, PresetSlot& slot, const BuildRequest& request) {
  static_assert(kConvolvedChannels <= kPlannedChannels && kConvolverLength == kPlannedTaps,
                "the preset plan covers every convolved channel at the convolver's length");
  const UINT32 streamRate = request.sampleRate;
  const bool withTarget = request.withTargetCurve;
  if (withTarget) BuildTargetCurve(curve, request.soundTarget, streamRate);

  slot.convolutionActive = !request.bypassed;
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
  chain.SetMasterGain(preset.plan.MasterGain());
  slot.ClearDelays();
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}
