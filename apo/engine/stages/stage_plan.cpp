/*
 * Decides from a stream's format, switches and preset whether each stage runs or which reason
 * stops it. PlanStages stores the channel count and bypass first, because the helpers read them
 * back from the half-built plan. The convolver verdict then precedes the channel loop, which
 * copies it to existing channels whenever it is not kRuns.
 */
#include "apo/engine/stages/stage_plan.h"

#include "apo/engine/stages/crossfeed_coefficients.h"
#include "apo/engine/stages/dynamics_coefficients.h"
#include "apo/settings/effect_settings.h"

namespace {

// What a stereo stage that is switched on still needs: the effect processing and a pair.
StageUse StereoStageUse(const StagePlan& plan, bool switchedOn) {
  // The first failing test names the reason, so a bypassed plan reports kBypassed even for a stage
  // that is switched off.
  if (plan.Bypassed()) return StageUse::kBypassed;
  if (!switchedOn) return StageUse::kSwitchedOff;
  if (plan.channels != kWidthPerBuffer && !StereoStagesFit(plan.channels)) return StageUse::kOneChannel;
  return StageUse::kRuns;
}

StageUse ConvolverUse(const StagePlan& plan, const Preset* preset) {
  if (plan.Bypassed()) return StageUse::kBypassed;
  if (preset == nullptr) return StageUse::kNoPreset;
  if (preset->invalid) return StageUse::kPresetInvalid;
  return StageUse::kRuns;
}

}  // namespace

bool StagePlan::FiltersAny() const {
  for (int c = 0; c < kPlannedChannels; ++c) {
    if (Filters(c)) return true;
  }
  return false;
}

StagePlan PlanStages(const StageInputs& inputs) {
  StagePlan plan;
  plan.sampleRate = inputs.sampleRate;
  plan.channels = inputs.channels;
  // A speaker mode that is not watched counts as allowed.
  plan.bypass = BypassFor(inputs.enabled, !inputs.speakerModeWatched || inputs.speakerModeAllowed, inputs.bypassRequested);

  plan.threeD = StereoStageUse(plan, inputs.threeDEnabled);
  plan.crossfeedFiltersForRate = FindCrossfeedFilterSet(inputs.sampleRate) != nullptr;
  plan.autoVolume = StereoStageUse(plan, inputs.autoVolumeEnabled);
  // At any other rate its band filters would output silence.
  if (plan.autoVolume == StageUse::kRuns && !HasDynamicsCoefficients(inputs.sampleRate)) {
    plan.autoVolume = StageUse::kNoCoefficients;
  }

  plan.convolvers = ConvolverUse(plan, inputs.preset);
  plan.resynthesised = inputs.threeDEnabled;
  plan.soundTarget = IsBuiltInSoundTarget(inputs.soundTarget) ? inputs.soundTarget : -1;
  for (int c = 0; c < kPlannedChannels; ++c) {
    ChannelCorrection& correction = plan.correction[c];
    // With 2 channels, c = 2 and above get kNoSuchChannel; kWidthPerBuffer rules out no channel
    // here.
    if (inputs.channels != kWidthPerBuffer && static_cast<uint32_t>(c) >= inputs.channels) {
      correction.use = StageUse::kNoSuchChannel;
      continue;
    }
    if (plan.convolvers != StageUse::kRuns) {
      correction.use = plan.convolvers;
      continue;
    }
    // The preset is non-null here: ConvolverUse returns kRuns only after checking that.
    correction.choice = inputs.preset->plan.ForStream(c, inputs.sampleRate);
    correction.use = correction.choice.Loaded() ? StageUse::kRuns : StageUse::kPresetPassesOn;
  }
  return plan;
}
