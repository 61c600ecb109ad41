/*
 * Serialises a preset description into the stored byte block and prepares the values that go into
 * it. WritePreset appends to one growing buffer in a single pass, while MakeFilter and the gain
 * conversions run earlier, to fill the description it takes. Channel numbers, formats and sample
 * lengths are written as given, so the caller answers for them.
 */
#include "apo/settings/preset_writer.h"

#include <algorithm>
#include <cmath>

namespace {

// Most significant byte first, unlike the integers: 0x41424344 becomes 41 42 43 44.
void AppendTag(std::vector<BYTE>& out, uint32_t tag) {
  out.push_back(static_cast<BYTE>(tag >> 24));
  out.push_back(static_cast<BYTE>(tag >> 16));
  out.push_back(static_cast<BYTE>(tag >> 8));
  out.push_back(static_cast<BYTE>(tag));
}

void AppendU32(std::vector<BYTE>& out, uint32_t value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
  out.push_back(static_cast<BYTE>(value >> 16));
  out.push_back(static_cast<BYTE>(value >> 24));
}

}  // namespace

std::vector<BYTE> WritePreset(const PresetDescription& preset) {
  std::vector<BYTE> out;
  AppendTag(out, kPresetHeaderTag);
  AppendU32(out, static_cast<uint32_t>(preset.channels.size()));
  AppendU32(out, preset.headerMode);
  AppendU32(out, preset.masterGainCode);
  for (const ChannelDescription& channel : preset.channels) {
    AppendTag(out, kChannelChunkTag);
    out.push_back(channel.channel);
    out.push_back(channel.bypass);
    AppendU32(out, channel.gainCode);
    for (const FilterDescription& filter : channel.filters) {
      AppendTag(out, kFilterChunkTag);
      AppendU32(out, filter.sampleRate);
      out.push_back(filter.format);
      // The length counts bytes, not taps: 1024 taps of 24 bits give 3072.
      AppendU32(out, static_cast<uint32_t>(filter.sampleBytes.size()));
      out.insert(out.end(), filter.sampleBytes.begin(), filter.sampleBytes.end());
    }
  }
  return out;
}

std::vector<BYTE> EncodeSamples24(const int32_t* samples, size_t count) {
  std::vector<BYTE> out;
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    // Only the low three bytes are kept, so an unclamped 8388608 would be stored as 00 00 80 and
    // read back as -8388608.
    const int32_t value = std::clamp<int32_t>(samples[i], -8388608, 8388607);
    const uint32_t bits = static_cast<uint32_t>(value);
    out.push_back(static_cast<BYTE>(bits));
    out.push_back(static_cast<BYTE>(bits >> 8));
    out.push_back(static_cast<BYTE>(bits >> 16));
  }
  return out;
}

FilterDescription MakeFilter(uint32_t sampleRate, const std::vector<int32_t>& samples) {
  FilterDescription filter;
  filter.sampleRate = sampleRate;
  filter.format = kFilterFormat24Bit;
  filter.sampleBytes = EncodeSamples24(samples.data(), samples.size());
  return filter;
}

uint32_t GainCodeFromDb(double db, double lowDb, double highDb) {
  // NaN needs its own test: it fails both comparisons, and converting it to an integer is
  // undefined.
  if (std::isnan(db) || db <= lowDb) return 0;
  if (db >= highDb) return 0xFFFFFFFFu;
  // With a range of -12 to 12, 0 dB gives 0.5 * 4294967295 = 2147483647.5, stored as 2147483647.
  const double code = (db - lowDb) / (highDb - lowDb) * 4294967295.0;
  // Within [0, 4294967295] here; the conversion truncates toward zero.
  return static_cast<uint32_t>(code);
}

uint32_t ChannelGainCodeFromDb(double db) {
  return GainCodeFromDb(db, kChannelGainLowDb, kChannelGainHighDb);
}

uint32_t MasterGainCodeFromDb(double db) {
  return GainCodeFromDb(db, kMasterGainLowDb, kMasterGainHighDb);
}
