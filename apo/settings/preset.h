// The parsed loudspeaker-correction preset: per-channel gains and impulse responses (one per
// sample rate), plus a master gain.
//
// Threading: a Preset is written (ParsePreset) only while the effect initialises, before any
// watcher thread exists; afterwards any thread may read it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

// A chunk tag: its four characters read as a big-endian number.
constexpr uint32_t PresetTag(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}
inline constexpr uint32_t kPresetHeaderTag = PresetTag("tknp");
inline constexpr uint32_t kChannelChunkTag = PresetTag("tkcp");
inline constexpr uint32_t kFilterChunkTag = PresetTag("tkfd");

// Stored sizes of the chunk heads, without what follows them.
inline constexpr size_t kPresetHeaderBytes = 16;
inline constexpr size_t kChannelChunkBytes = 10;
inline constexpr size_t kFilterChunkBytes = 13;

// Sample format of a filter chunk that can be loaded: 3-byte little-endian signed integers.
inline constexpr uint8_t kFilterFormat24Bit = 0;

// Gain codes spread a dB range linearly over the full unsigned 32-bit range.
inline constexpr double kChannelGainLowDb = -12.0;
inline constexpr double kChannelGainHighDb = 12.0;
inline constexpr double kMasterGainLowDb = -12.0;
inline constexpr double kMasterGainHighDb = 0.0;
inline constexpr uint32_t kUnityChannelGainCode = 0x7FFFFFFFu;
inline constexpr uint32_t kUnityMasterGainCode = 0xFFFFFFFFu;

// Taps loaded for one channel and one sample rate. The caller sets sampleRate before
// LoadChannelFilter; the samples are 24-bit values sign-extended, not rescaled.
class ImpulseResponse {
 public:
  virtual ~ImpulseResponse() = default;

  UINT32 sampleRate = 0;         // frames per second the taps are made for
  int32_t sampleCount = 0;       // number of taps in samples
  std::vector<int32_t> samples;  // the taps, 2^23 being 24-bit full scale
};

struct FilterData {
  uint32_t tag = kFilterChunkTag;  // chunk tag as read
  uint32_t sampleRate = 0;         // frames per second this response is made for
  uint8_t format = 0;              // kFilterFormat24Bit, or a format that is not loaded
  uint32_t byteCount = 0;          // number of sample bytes
  std::vector<BYTE> bytes;         // copy of the sample bytes
};

struct ChannelPreset {
  uint32_t tag = kChannelChunkTag;           // chunk tag as read
  uint8_t channel = 0;                       // output channel index this record applies to
  uint8_t bypass = 0;                        // non-zero: the channel gets no filter
  uint32_t gainCode = kUnityChannelGainCode; // -12 dB .. +12 dB
  std::vector<FilterData> filters;           // in stored order
};

class Preset {
 public:
  Preset() = default;
  virtual ~Preset() = default;

  // Parses a stored preset of `length` bytes into this object. Any bytes are accepted: the
  // parser never reads outside the block and allocates only for data the block holds. Returns
  // false (and sets invalid) when the block is not a valid preset.
  bool ParsePreset(const BYTE* bytes, size_t length);

  // Queries: the first record for `channel` decides.
  bool IsChannelBypassed(int channel) const;
  double ChannelGain(int channel) const;  // linear; 1.0 without a record
  double MasterGain() const;              // linear
  // Copies the taps of the channel's first filter for ir.sampleRate into `ir`. False when there
  // is no such filter, its format is not 24-bit, or memory cannot be had.
  bool LoadChannelFilter(int channel, ImpulseResponse& ir) const;

  // The first record for `channel`, or null.
  const ChannelPreset* FindChannel(int channel) const;

  uint32_t tag = kPresetHeaderTag;                // header tag as last read
  uint32_t headerMode = 1;                        // 0 or 1; kept, not used
  uint32_t masterGainCode = kUnityMasterGainCode; // -12 dB .. 0 dB
  std::vector<ChannelPreset> channels;            // in stored order
  bool invalid = false;                           // the last parse failed
};
