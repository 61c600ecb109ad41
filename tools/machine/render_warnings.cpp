/*
 * Turns a stream's stage plan into warnings, in the order bypass, preset, automatic volume and 3D.
 * A bypass ends the list at once, since the other stages then do not matter. The rates that a
 * warning offers come from asking PlanStages again, so no table here has to follow the planner.
 */
#include "tools/machine/render_warnings.h"

#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// The common stream rates at which the stage plan finds a stage's coefficients (`has`), as
// "32000, 44100 and 48000 Hz".
std::string RatesWhere(bool (*has)(const StagePlan&)) {
  std::vector<uint32_t> rates;
  for (uint32_t rate : kShownStreamRates) {
    // The inputs other than the rate keep their defaults, so the answer does not depend on the
    // stream being warned about.
    StageInputs inputs;
    inputs.sampleRate = rate;
    if (has(PlanStages(inputs))) rates.push_back(rate);
  }
  std::string text;
  for (size_t i = 0; i < rates.size(); ++i) {
    // The last rate is joined with "and", those between with commas; two rates give "44100 and
    // 48000".
    text += (i == 0 ? "" : i + 1 == rates.size() ? " and " : ", ") + std::to_string(rates[i]);
  }
  return text + " Hz";
}

// Any use other than kNoCoefficients counts as having them.
bool AutoVolumeHasCoefficients(const StagePlan& plan) { return plan.autoVolume != StageUse::kNoCoefficients; }
bool CrossfeedHasFilters(const StagePlan& plan) { return plan.crossfeedFiltersForRate; }

}  // namespace

std::vector<std::string> StreamWarnings(const StageReport& stages) {
  const StagePlan& plan = stages.plan;
  std::vector<std::string> warnings;
  const std::string rate = std::to_string(plan.sampleRate) + " Hz";
  if (plan.Bypassed()) {
    warnings.push_back("the effect is bypassed: " + stages.BypassReason() + ", so the output is the input delayed");
    return warnings;
  }
  if (stages.PresetFound() && plan.convolvers == StageUse::kPresetInvalid) {
    warnings.push_back("the preset (" + stages.presetWhere + ") is not valid: correction is off");
  } else if (stages.PresetFound()) {
    std::vector<int> unfiltered;
    for (int channel = 0; channel < kPlannedChannels; ++channel) {
      const ChannelCorrection& correction = plan.correction[channel];
      // Both tests are needed: a channel that passes the signal on for another reason is not
      // reported as lacking a filter.
      if (correction.use == StageUse::kPresetPassesOn && correction.choice.use == FilterUse::kNoFilterForRate) {
        unfiltered.push_back(channel);
      }
    }
    if (!unfiltered.empty()) {
      // The wording relies on there being two planned channels, so that two entries can only be 0
      // and 1.
      warnings.push_back("the preset (" + stages.presetWhere + ") has no filter for " + rate + ": correction is off for " +
                         (unfiltered.size() == 2 ? std::string("channels 0 and 1") : "channel " + std::to_string(unfiltered[0])));
    }
  }
  if (plan.autoVolume == StageUse::kNoCoefficients) {
    warnings.push_back(std::string("automatic volume is unavailable at ") + rate + " (it has filters for " + RatesWhere(AutoVolumeHasCoefficients) +
                       "): it passes the signal on");
  }
  // Unlike the automatic volume, 3D still runs at such a rate, so the text speaks of borrowed
  // filters and not of a missing stage.
  if (stages.ThreeD() && !plan.crossfeedFiltersForRate) {
    warnings.push_back(std::string("3D at ") + rate + " runs with the crossfeed filters of another rate (it has its own for " +
                       RatesWhere(CrossfeedHasFilters) + ")");
  }
  return warnings;
}

}  // namespace tarvok
