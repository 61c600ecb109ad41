/*
 * Picks the filters to show, then evaluates them on one shared frequency grid.
 * EvaluatePresetFilters works in two passes, because the grid's upper end depends on the highest
 * rate among all chosen filters. The results hold pointers to the preset's own records, so the
 * preset must outlive them and stay unmodified.
 */
#include "tools/plot/preset_responses.h"

#include <algorithm>
#include <set>

#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

constexpr int kPointsPerOctave = 48;
constexpr double kRateWithoutFilters = 48000;  // the axis of a preset with nothing to show

}  // namespace

std::vector<const ChannelPreset*> ChannelRecords(const Preset& preset) {
  std::vector<const ChannelPreset*> records;
  std::set<int> seen;
  for (const ChannelPreset& record : preset.channels) {
    if (seen.insert(record.channel).second) records.push_back(&record);
  }
  return records;
}

std::vector<const FilterData*> UsableFilters(const ChannelPreset& record) {
  std::vector<const FilterData*> filters;
  std::set<uint32_t> rates;
  for (const FilterData& filter : record.filters) {
    // The rate is recorded before usability is tested: an unusable 48000 Hz filter followed by a
    // good one of that rate yields neither.
    if (rates.insert(filter.sampleRate).second && FilterUsability(filter) == FilterUse::kLoaded) filters.push_back(&filter);
  }
  return filters;
}

PresetResponses EvaluatePresetFilters(const Preset& preset, const std::vector<const ChannelPreset*>& shown,
                                      uint32_t rate) {
  PresetResponses responses;
  std::vector<std::vector<const FilterData*>> chosen;
  double highestRate = 0;
  for (const ChannelPreset* record : shown) {
    std::vector<const FilterData*> filters = UsableFilters(*record);
    if (rate != 0) std::erase_if(filters, [rate](const FilterData* filter) { return filter->sampleRate != rate; });
    for (const FilterData* filter : filters) highestRate = std::max(highestRate, static_cast<double>(filter->sampleRate));
    chosen.push_back(std::move(filters));
  }
  // No filter was chosen, yet the grid still needs an upper end above kLowestHz.
  if (highestRate == 0) highestRate = kRateWithoutFilters;
  responses.highestRate = highestRate;
  responses.frequencies = LogFrequencies(kLowestHz, highestRate / 2, kPointsPerOctave);
  for (size_t c = 0; c < shown.size(); ++c) {
    // Added even when no filter was chosen, so that channels[c] always belongs to shown[c].
    PresetResponses::Channel channel{shown[c], {}};
    for (const FilterData* filter : chosen[c]) {
      // The taps are looked up by channel number and rate; `filter` itself supplies only the rate.
      FilterResponse response{filter->sampleRate, ChannelFilterTaps(preset, shown[c]->channel, filter->sampleRate), {}};
      response.response = EvaluateFirUpToNyquist(response.taps, filter->sampleRate, responses.frequencies);
      channel.filters.push_back(std::move(response));
    }
    responses.channels.push_back(std::move(channel));
  }
  return responses;
}

}  // namespace tarvok
