// What a preset's filters do, as `plot preset` draws it and the panel's presets page shows it:
// per channel (its first record, the one the effect uses) the first usable filter of each rate
// (as in the effect, an unusable one hides later ones of its rate), evaluated on one
// log-frequency grid up to the highest rate's Nyquist frequency.
#pragma once

#include <cstdint>
#include <vector>

#include "apo/settings/preset.h"
#include "tools/plot/plot_analysis.h"

namespace tarvok {

// The first record of each channel, in stored order.
std::vector<const ChannelPreset*> ChannelRecords(const Preset& preset);
// The filters of `record` the effect would load, in stored order.
std::vector<const FilterData*> UsableFilters(const ChannelPreset& record);

struct FilterResponse {
  uint32_t rate = 0;
  std::vector<double> taps;  // 1.0 is unity gain
  FirResponse response;      // at PresetResponses::frequencies; blank above the rate's Nyquist
};

struct PresetResponses {
  double highestRate = 0;           // of the filters evaluated (48000 when there is none)
  std::vector<double> frequencies;  // shared by every filter: up to highestRate / 2
  struct Channel {
    const ChannelPreset* record = nullptr;
    std::vector<FilterResponse> filters;  // empty: none usable (at the rate asked for)
  };
  std::vector<Channel> channels;  // as `shown`
};

// The usable filters of the `shown` records (of `rate` only, unless 0), on 48 points per octave
// from 10 Hz to half the highest of their rates (48000 when there is none).
PresetResponses EvaluatePresetFilters(const Preset& preset, const std::vector<const ChannelPreset*>& shown,
                                      uint32_t rate);

}  // namespace tarvok
