#include "tools/render_warnings.h"

#include "apo/dsp/fftw_wisdom.h"
#include "apo/engine/stages/crossfeed_coefficients.h"
#include "apo/engine/stages/dynamics_coefficients.h"
#include "apo/settings/preset.h"
#include "audio_engine/registry_access.h"
#include "tools/installed_preset.h"
#include "tools/machine.h"
#include "tools/preset_report.h"

namespace tarvok {
namespace {

constexpr const char* kTunedRates = "32000, 44100, 48000, 88200, 96000 and 192000 Hz";

}  // namespace

bool AutoVolumeRunsAt(uint32_t sampleRate) {
  // A rate without band filters gets the all-zero set, and the stage then passes the signal on.
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
    const float* set = DynamicsCoefficientSet(sampleRate, band);
    for (int32_t i = 0; i < kDynamicsSetSize; ++i) {
      if (set[i] != 0.0f) return true;
    }
  }
  return false;
}

bool CrossfeedTunedFor(uint32_t sampleRate) { return FindCrossfeedFilterSet(sampleRate) != nullptr; }

std::vector<std::string> StreamWarnings(const WideString& endpointGuid, uint32_t sampleRate, int channels,
                                        const StageReport& stages) {
  std::vector<std::string> warnings;
  const std::string rate = std::to_string(sampleRate) + " Hz";
  if (stages.bypassed) {
    warnings.push_back("the effect is bypassed: " + stages.bypassReason + ", so the output is the input delayed");
    return warnings;
  }
  const InstalledPreset installed = FindInstalledPreset(endpointGuid);
  Preset preset;
  if (installed.found && preset.ParsePreset(installed.bytes.data(), installed.bytes.size())) {
    std::vector<int> unfiltered;
    for (int channel = 0; channel < 2 && channel < channels; ++channel) {
      if (DescribeChannelUse(preset, channel, sampleRate).noFilterForRate) unfiltered.push_back(channel);
    }
    if (!unfiltered.empty()) {
      warnings.push_back("the preset (" + installed.where + ") has no filter for " + rate + ": correction is off for " +
                         (unfiltered.size() == 2 ? std::string("channels 0 and 1") : "channel " + std::to_string(unfiltered[0])));
    }
  } else if (installed.found) {
    warnings.push_back("the preset (" + installed.where + ") is not valid: correction is off");
  }
  if (channels >= 2 && EffectiveSetting(kAutoVolumeSetting) != 0 && !AutoVolumeRunsAt(sampleRate)) {
    warnings.push_back(std::string("automatic volume is unavailable at ") + rate + " (it has filters for " + kTunedRates +
                       "): it passes the signal on");
  }
  if (stages.threeD && !CrossfeedTunedFor(sampleRate)) {
    warnings.push_back(std::string("3D at ") + rate + " runs with the crossfeed filters of another rate (it has its own for " +
                       kTunedRates + ")");
  }
  return warnings;
}

std::string StoredWisdomWarning(WisdomVerdict found, bool remade) {
  if (found == WisdomVerdict::kAbsent || found == WisdomVerdict::kAccepted) return {};
  const std::string ignored = std::string("the stored FFTW wisdom is ignored: ") + WisdomVerdictText(found);
  if (remade) return ignored + "; the registration measured it anew for this run (`tarvok register` stores it in the machine)";
  return ignored + "; the effect measures its transforms instead (a slower start, and last bits that may differ "
                   "between runs); `tarvok register` stores it anew";
}

}  // namespace tarvok
