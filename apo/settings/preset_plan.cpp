/*
 * Works out in advance which filter, gain and taps each planned channel gets from the parsed
 * records. The constructor fills the channel plans and decodes the taps of usable filters;
 * ForStream then only selects by stream rate and hands out pointers into the plan. Those pointers
 * hold until the plan is destroyed or assigned over, as Preset::ParsePreset does with its own.
 */
#include "apo/settings/preset_plan.h"

namespace {

const ChannelPreset* FirstRecord(const std::vector<ChannelPreset>& records, int channel) {
  for (const ChannelPreset& record : records) {
    if (record.channel == channel) return &record;
  }
  return nullptr;
}

RatePlan PlanRate(const FilterData& filter) {
  RatePlan rate;
  rate.sampleRate = filter.sampleRate;
  rate.use = FilterUsability(filter);
  rate.offset = filter.offset;
  rate.format = filter.format;
  rate.sampleCount = filter.SampleCount();
  if (rate.use == FilterUse::kLoaded) {
    rate.taps.resize(kPlannedTaps);
    DecodeSamples24(filter.bytes.data(), kPlannedTaps, rate.taps.data());
  }
  return rate;
}

}  // namespace

FilterUse FilterUsability(const FilterData& filter) {
  if (filter.format != kFilterFormat24Bit) return FilterUse::kFormatNotLoadable;
  // One or two trailing bytes are not counted, so 3 * kPlannedTaps + 2 bytes still pass. PlanRate
  // relies on this check when it decodes exactly kPlannedTaps samples.
  if (filter.SampleCount() != static_cast<size_t>(kPlannedTaps)) return FilterUse::kWrongLength;
  return FilterUse::kLoaded;
}

PresetPlan::PresetPlan(const std::vector<ChannelPreset>& records, uint32_t masterGainCode, bool invalid)
    : masterGain(GainFromCode(masterGainCode, kMasterGainLowDb, kMasterGainHighDb)) {
  for (int c = 0; c < kPlannedChannels; ++c) {
    ChannelPlan& plan = channels[c];
    if (invalid) {
      plan.use = FilterUse::kPresetInvalid;
      continue;
    }
    const ChannelPreset* record = FirstRecord(records, c);
    if (record == nullptr) continue;  // no record: passes through at unit gain
    plan.offset = record->offset;
    plan.gainCode = record->gainCode;
    // Code 0 gives -12 dB, about 0.251, and 0xFFFFFFFF gives +12 dB, about 3.98. A bypassed
    // channel keeps this gain too, as it is set before the bypass test.
    plan.gain = GainFromCode(record->gainCode, kChannelGainLowDb, kChannelGainHighDb);
    if (record->bypass != 0) {
      plan.use = FilterUse::kBypassed;
      continue;
    }
    plan.use = FilterUse::kLoaded;
    for (const FilterData& filter : record->filters) {
      // The first filter of a rate decides, usable or not.
      if (record->FilterFor(filter.sampleRate) == &filter) plan.rates.push_back(PlanRate(filter));
    }
  }
}

const ChannelPlan& PresetPlan::Channel(int channel) const {
  static const ChannelPlan kUnplanned;
  return channel >= 0 && channel < kPlannedChannels ? channels[channel] : kUnplanned;
}

FilterChoice PresetPlan::ForStream(int channel, uint32_t streamRate) const {
  FilterChoice choice;
  choice.filterRate = FilterRateFor(streamRate);
  choice.spread = SpreadsFilter(streamRate);
  const ChannelPlan& plan = Channel(channel);
  choice.use = plan.use;
  if (plan.use != FilterUse::kLoaded) return choice;
  choice.use = FilterUse::kNoFilterForRate;
  for (const RatePlan& rate : plan.rates) {
    if (rate.sampleRate != choice.filterRate) continue;
    // Set for an unusable filter too, so the caller can see its offset and format; taps are handed
    // out only for a loaded one.
    choice.rate = &rate;
    choice.use = rate.use;
    if (rate.use == FilterUse::kLoaded) choice.taps = rate.taps.data();
    break;
  }
  return choice;
}
