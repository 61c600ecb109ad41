// Arbitrary bytes as a stored preset, as the effect reads it from the registry value or the
// endpoint property: parse, query every channel, load every filter, check that the fault and the
// offsets lie inside the block and that the plan answers as the record queries do, and that a
// preset that parsed writes back to bytes that parse to the same preset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "fuzz_check.h"

namespace {


PresetDescription Describe(const Preset& preset) {
  PresetDescription description;
  description.headerMode = preset.headerMode;
  description.masterGainCode = preset.masterGainCode;
  for (const ChannelPreset& channel : preset.channels) {
    ChannelDescription c;
    c.channel = channel.channel;
    c.bypass = channel.bypass;
    c.gainCode = channel.gainCode;
    for (const FilterData& filter : channel.filters) {
      c.filters.push_back(FilterDescription{filter.sampleRate, filter.format, filter.bytes});
    }
    description.channels.push_back(c);
  }
  return description;
}

bool SameChannels(const Preset& a, const Preset& b) {
  if (a.channels.size() != b.channels.size()) return false;
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    const ChannelPreset& x = a.channels[i];
    const ChannelPreset& y = b.channels[i];
    if (x.channel != y.channel || x.bypass != y.bypass || x.gainCode != y.gainCode ||
        x.filters.size() != y.filters.size()) {
      return false;
    }
    for (std::size_t f = 0; f < x.filters.size(); ++f) {
      if (x.filters[f].sampleRate != y.filters[f].sampleRate || x.filters[f].format != y.filters[f].format ||
          x.filters[f].bytes != y.filters[f].bytes) {
        return false;
      }
    }
  }
  return true;
}

// Where the parser says things are: inside the block, in order; a fault only for an invalid block.
void CheckOffsets(const Preset& preset, std::size_t size) {
  if (preset.invalid) {
    CHECK(preset.fault.place != PresetFault::Place::kNone);
    CHECK(preset.fault.stop.offset <= size);
    return;
  }
  CHECK(preset.fault.place == PresetFault::Place::kNone);
  CHECK(preset.consumedBytes <= size);
  std::size_t next = kPresetHeaderBytes;
  for (const ChannelPreset& channel : preset.channels) {
    CHECK(channel.offset == next);
    next += kChannelChunkBytes;
    for (const FilterData& filter : channel.filters) {
      CHECK(filter.offset == next);
      next += kFilterChunkBytes + filter.byteCount;
    }
    CHECK(channel.listEnd.offset == next);
  }
  CHECK(next == preset.consumedBytes);
  if (const ChunkStop* cut = preset.CutLastFilter()) CHECK(cut->offset == preset.consumedBytes && cut->offset < size);
}

// The plan loads a channel exactly when the records give it 1024 taps, and then those taps.
void CheckPlan(const Preset& preset) {
  for (int channel = 0; channel < kPlannedChannels; ++channel) {
    std::vector<uint32_t> rates = {0, 192000};
    if (const ChannelPreset* record = preset.FindChannel(channel)) {
      for (const FilterData& filter : record->filters) rates.push_back(filter.sampleRate);
    }
    for (uint32_t rate : rates) {
      ImpulseResponse ir;
      ir.sampleRate = FilterRateFor(rate);
      const bool expected = !preset.invalid && !preset.IsChannelBypassed(channel) &&
                            preset.LoadChannelFilter(channel, ir) && ir.sampleCount == kPlannedTaps;
      const FilterChoice choice = preset.plan.ForStream(channel, rate);
      CHECK(choice.Loaded() == expected);
      if (expected) CHECK(std::vector<int32_t>(choice.taps, choice.taps + kPlannedTaps) == ir.samples);
    }
    CHECK(preset.invalid || preset.plan.ChannelGain(channel) == preset.ChannelGain(channel));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly-sized copy, so a read past the block is caught.
  std::vector<BYTE> block(data, data + size);
  Preset preset;
  const bool parsed = preset.ParsePreset(block.empty() ? nullptr : block.data(), block.size());
  CHECK(parsed == !preset.invalid);
  if (!parsed) CHECK(preset.channels.empty() || preset.channels.size() <= size / kChannelChunkBytes);

  CheckOffsets(preset, size);
  CheckPlan(preset);

  const double master = preset.MasterGain();
  CHECK(master >= 0.25 && master <= 1.0 + 1e-12);
  for (const ChannelPreset& channel : preset.channels) {
    CHECK(!channel.filters.empty());
    const double gain = preset.ChannelGain(channel.channel);
    CHECK(gain >= 0.25 && gain <= 3.99);
    preset.IsChannelBypassed(channel.channel);
    for (const FilterData& filter : channel.filters) {
      CHECK(filter.bytes.size() == filter.byteCount);
      ImpulseResponse ir;
      ir.sampleRate = filter.sampleRate;
      if (preset.LoadChannelFilter(channel.channel, ir)) {
        CHECK(ir.sampleRate == filter.sampleRate);
        CHECK(ir.sampleCount >= 0 && static_cast<std::size_t>(ir.sampleCount) == ir.samples.size());
        for (int32_t tap : ir.samples) CHECK(tap >= -8388608 && tap <= 8388607);
      }
    }
  }

  if (parsed) {
    const std::vector<BYTE> written = WritePreset(Describe(preset));
    Preset again;
    CHECK(again.ParsePreset(written.data(), written.size()));
    CHECK(again.headerMode == preset.headerMode && again.masterGainCode == preset.masterGainCode);
    CHECK(SameChannels(preset, again));
  }
  return 0;
}
