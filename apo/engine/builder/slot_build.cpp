// The filters of a slot from the stage plan: per channel the taps the channel-filter step
// (apo/engine/stages/channel_filter.h) makes of the preset plan's choice at the stream rate,
// loaded into its convolver; every load the convolver refuses is recorded. Control threads,
// under the builder's lock.
#include <cstdio>

#include "apo/dsp/target_curve.h"
#include "apo/engine/builder/slot_builder.h"
#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/chain/processing_chain.h"
#include "apo/engine/stages/channel_filter.h"
#include "apo/engine/stages/engine_constants.h"
#include "apo/settings/preset.h"

using engine::kConvolvedChannels;
using engine::kConvolverLength;

void SlotBuilder::BuildSlotFromPreset(const Preset& preset, PresetSlot& slot, const StagePlan& plan,
                                      const BuildRequest& request) {
  static_assert(kConvolvedChannels <= kPlannedChannels && kConvolverLength == kPlannedTaps,
                "the preset plan covers every convolved channel at the convolver's length");
  const UINT32 streamRate = request.stages.sampleRate;
  const bool withTarget = plan.resynthesised;
  if (withTarget) BuildTargetCurve(curve, plan.soundTarget, streamRate);
  const ChannelFilterBuffers buffers{synthesisWork, spreadWork};

  slot.convolutionActive = true;
  for (int c = 0; c < kConvolvedChannels; ++c) {
    // The preset plan's choice for the channel at the rate, as the stage plan carries it: the
    // taps, if any, the channel gets.
    LoadConvolver(slot, c,
                  ChooseChannelTaps(plan.correction[c].choice, withTarget ? curve.targetResponseDb : nullptr, buffers));
    slot.channelGains[c] = preset.plan.ChannelGain(c);
  }
  builtSampleRate.store(streamRate, std::memory_order_release);
  chain.SetMasterGain(preset.plan.MasterGain());
  slot.ClearDelays();
  slot.fadeCounter.store(engine::kFadeStart, std::memory_order_release);
}

void SlotBuilder::LoadConvolver(PresetSlot& slot, int channel, const ChannelTaps& taps) {
  PartitionedConvolver& convolver = slot.convolvers[channel];
  const char* call = "LoadIdentity";
  Status loaded;
  if (taps.synthesised != nullptr) {
    call = "LoadDouble";
    loaded = convolver.LoadDouble(taps.synthesised);
  } else if (taps.measured != nullptr) {
    call = "LoadFixedPoint";
    loaded = convolver.LoadFixedPoint(taps.measured);
  } else {
    loaded = convolver.LoadIdentity();
  }
  const Status reset = convolver.Reset();
  if (!loaded) {
    RecordLoad(channel, call, loaded);
  } else if (!reset) {
    RecordLoad(channel, "Reset", reset);
  }
}

void SlotBuilder::RecordLoad(int channel, const char* call, Status status) {
  std::snprintf(lastLoadError, sizeof(lastLoadError), "channel %d: %s: %s", channel, call, status.Text());
  failedLoads.fetch_add(1, std::memory_order_acq_rel);
}
