/*
 * Turns a stream's stage plan, and the verdict on stored FFTW wisdom, into sentences for the user.
 * StreamWarnings goes from the whole effect to its parts: a bypass silences all other warnings,
 * then come the preset, automatic volume and 3D. StoredWisdomWarning stands apart and needs no
 * plan. Neither function prints anything; an empty result means there is nothing to say.
 */
#include "tools/render_warnings.h"

#include "apo/dsp/fftw_wisdom.h"

namespace tarvok {
namespace {

// The rates whose coefficients the automatic volume and the 3D crossfeed have.
constexpr const char* kTunedRates = "32000, 44100, 48000, 88200, 96000 and 192000 Hz";

}  // namespace

std::vector<std::string> StreamWarnings(const StageReport& stages) {
  const StagePlan& plan = stages.plan;
  std::vector<std::string> warnings;
  const std::string rate = std::to_string(plan.sampleRate) + " Hz";
  // In a bypass no stage works on the signal, so warnings about single stages would only mislead.
  if (plan.Bypassed()) {
    warnings.push_back("the effect is bypassed: " + stages.BypassReason() + ", so the output is the input delayed");
    return warnings;
  }
  // An invalid preset fails as a whole and gets one line; only a valid one is looked at channel by
  // channel.
  if (stages.PresetFound() && plan.convolvers == StageUse::kPresetInvalid) {
    warnings.push_back("the preset (" + stages.presetWhere + ") is not valid: correction is off");
  } else if (stages.PresetFound()) {
    std::vector<int> unfiltered;
    for (int channel = 0; channel < kPlannedChannels; ++channel) {
      const ChannelCorrection& correction = plan.correction[channel];
      // Only a channel that passes its signal on for lack of a filter at this rate counts; one
      // that passes on for another reason is not reported.
      if (correction.use == StageUse::kPresetPassesOn && correction.choice.use == FilterUse::kNoFilterForRate) {
        unfiltered.push_back(channel);
      }
    }
    if (!unfiltered.empty()) {
      // Both channels share one line, "channels 0 and 1"; a single entry, say 1, gives "channel
      // 1".
      warnings.push_back("the preset (" + stages.presetWhere + ") has no filter for " + rate + ": correction is off for " +
                         (unfiltered.size() == 2 ? std::string("channels 0 and 1") : "channel " + std::to_string(unfiltered[0])));
    }
  }
  if (plan.autoVolume == StageUse::kNoCoefficients) {
    warnings.push_back(std::string("automatic volume is unavailable at ") + rate + " (it has filters for " + kTunedRates +
                       "): it passes the signal on");
  }
  // Unlike automatic volume, 3D keeps running at such a rate, so this warns of a different sound
  // and not of a missing stage.
  if (stages.ThreeD() && !plan.crossfeedFiltersForRate) {
    warnings.push_back(std::string("3D at ") + rate + " runs with the crossfeed filters of another rate (it has its own for " +
                       kTunedRates + ")");
  }
  return warnings;
}

std::string StoredWisdomWarning(WisdomVerdict found, bool remade) {
  // Absent wisdom is no fault and accepted wisdom needs no remark; any other verdict is explained
  // by its text.
  if (found == WisdomVerdict::kAbsent || found == WisdomVerdict::kAccepted) return {};
  const std::string ignored = std::string("the stored FFTW wisdom is ignored: ") + WisdomVerdictText(found);
  if (remade) return ignored + "; the registration measured it anew for this run (`tarvok register` stores it in the machine)";
  return ignored + "; the effect measures its transforms instead (a slower start, and last bits that may differ "
                   "between runs); `tarvok register` stores it anew";
}

}  // namespace tarvok
