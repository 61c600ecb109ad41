// Stored preset blocks for the settings tests, written with the preset writer: filters of
// ramp taps that tell filters apart by their first tap, channels, whole blocks and cut ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "apo/settings/preset_writer.h"

namespace preset_blocks {

// Taps 0, 1, 2, ... offset by `base`, so that filters can be told apart by their first tap.
inline std::vector<int32_t> Ramp(size_t count, int32_t base) {
  std::vector<int32_t> taps(count);
  for (size_t i = 0; i < count; ++i) taps[i] = base + static_cast<int32_t>(i);
  return taps;
}

inline FilterDescription RampFilter(uint32_t rate, int32_t base, size_t count = 1024,
                                    uint8_t format = kFilterFormat24Bit) {
  FilterDescription filter = MakeFilter(rate, Ramp(count, base));
  filter.format = format;
  return filter;
}

inline FilterDescription RawFilter(uint32_t rate, uint8_t format, std::vector<BYTE> bytes) {
  FilterDescription filter;
  filter.sampleRate = rate;
  filter.format = format;
  filter.sampleBytes = std::move(bytes);
  return filter;
}

inline ChannelDescription Channel(uint8_t index, std::vector<FilterDescription> filters,
                           uint32_t gainCode = kUnityChannelGainCode, uint8_t bypass = 0) {
  ChannelDescription channel;
  channel.channel = index;
  channel.bypass = bypass;
  channel.gainCode = gainCode;
  channel.filters = std::move(filters);
  return channel;
}

inline std::vector<BYTE> Block(std::vector<ChannelDescription> channels, uint32_t masterGainCode = kUnityMasterGainCode,
                        uint32_t headerMode = 1) {
  PresetDescription preset;
  preset.headerMode = headerMode;
  preset.masterGainCode = masterGainCode;
  preset.channels = std::move(channels);
  return WritePreset(preset);
}

inline std::vector<BYTE> Truncated(std::vector<BYTE> block, size_t dropped) {
  block.resize(block.size() - dropped);
  return block;
}

inline void PutU32(std::vector<BYTE>& block, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

inline std::vector<BYTE> WithCount(std::vector<BYTE> block, uint32_t count) {
  PutU32(block, 4, count);
  return block;
}

// 3-byte sample groups, as stored.
inline std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> bytes;
  for (int v : values) bytes.push_back(static_cast<BYTE>(v));
  return bytes;
}

}  // namespace preset_blocks
