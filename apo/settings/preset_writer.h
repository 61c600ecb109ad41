// Builds stored presets from an in-memory description: for the tool that installs presets and
// for tests. The effect itself never writes a preset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apo/settings/preset.h"
#include "platform/win32.h"

struct FilterDescription {
  uint32_t sampleRate = 48000;        // frames per second
  uint8_t format = kFilterFormat24Bit;
  std::vector<BYTE> sampleBytes;      // stored as they are; byteCount is their size
};

struct ChannelDescription {
  uint8_t channel = 0;
  uint8_t bypass = 0;
  uint32_t gainCode = kUnityChannelGainCode;
  std::vector<FilterDescription> filters;
};

struct PresetDescription {
  uint32_t headerMode = 1;
  uint32_t masterGainCode = kUnityMasterGainCode;
  std::vector<ChannelDescription> channels;
};

// The stored form: header, then each channel chunk with its filter chunks, in order.
std::vector<BYTE> WritePreset(const PresetDescription& preset);

// 24-bit little-endian encoding of `count` taps; values outside the signed 24-bit range are
// clamped to it.
std::vector<BYTE> EncodeSamples24(const int32_t* samples, size_t count);
// A 24-bit filter for `sampleRate` from taps.
FilterDescription MakeFilter(uint32_t sampleRate, const std::vector<int32_t>& samples);

// dB to gain code: clamped into the range, then (dB - low) / (high - low) * 4294967295 truncated
// toward zero. NaN gives the low end.
uint32_t GainCodeFromDb(double db, double lowDb, double highDb);
uint32_t ChannelGainCodeFromDb(double db);  // -12 .. +12 dB
uint32_t MasterGainCodeFromDb(double db);   // -12 .. 0 dB
