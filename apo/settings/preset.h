// The parsed loudspeaker-correction preset: per-channel gains and impulse responses (one per
// sample rate), plus a master gain; where the parser found each chunk or why the block is not a
// preset; and the plan of what the effect loads (apo/settings/preset_plan.h), made by the parse.
//
// Threading: a Preset is written (ParsePreset) only while the effect initialises, before any
// watcher thread exists; afterwards any thread may read it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apo/settings/preset_chunks.h"
#include "apo/settings/preset_plan.h"
#include "platform/win32.h"

// Taps loaded for one channel and one sample rate. The caller sets sampleRate before
// LoadChannelFilter; the samples are 24-bit values sign-extended, not rescaled.
class ImpulseResponse {
 public:
  virtual ~ImpulseResponse() = default;

  UINT32 sampleRate = 0;         // frames per second the taps are made for
  int32_t sampleCount = 0;       // number of taps in samples
  std::vector<int32_t> samples;  // the taps, 2^23 being 24-bit full scale
};

// What LoadChannelFilter did: the taps copied, or why not. Tests as true when they were copied.
class FilterLoad {
 public:
  enum Code : uint8_t {
    kLoaded = 0,
    kNoRecord,           // no channel chunk for the channel
    kNoFilterForRate,    // no filter chunk of the channel's record for ir.sampleRate
    kFormatNotLoadable,  // the rate's first filter chunk is not in the 24-bit format
    kOutOfMemory,        // the taps could not be copied (ordinary memory); ir is as it was
  };

  constexpr FilterLoad(Code code) : code(code) {}  // NOLINT: a code is a result
  constexpr explicit operator bool() const { return code == kLoaded; }
  constexpr Code Value() const { return code; }
  friend constexpr bool operator==(FilterLoad a, FilterLoad b) { return a.code == b.code; }

 private:
  Code code;  // what happened
};

class Preset {
 public:
  Preset() = default;
  virtual ~Preset() = default;

  // Parses a stored preset of `length` bytes into this object and makes its plan. Any bytes are
  // accepted: the parser never reads outside the block and allocates only for data the block
  // holds (and the planned taps of each usable filter). Returns false (and sets invalid and fault)
  // when the block is not a valid preset.
  bool ParsePreset(const BYTE* bytes, size_t length);

  // Queries: the first record for `channel` decides.
  bool IsChannelBypassed(int channel) const;
  double ChannelGain(int channel) const;  // linear; 1.0 without a record
  double MasterGain() const;              // linear
  // Copies the taps of the channel's first filter for ir.sampleRate into `ir`; on failure `ir`
  // is left as it was and the result says why.
  FilterLoad LoadChannelFilter(int channel, ImpulseResponse& ir) const;

  // The first record for `channel`, or null.
  const ChannelPreset* FindChannel(int channel) const;

  // A valid preset whose last channel's filter list ends at a filter chunk that the block cuts
  // short: the parser ends the list there without a word. Null otherwise.
  const ChunkStop* CutLastFilter() const;

  uint32_t tag = kPresetHeaderTag;                // header tag as last read
  uint32_t headerMode = 1;                        // 0 or 1; kept, not used
  uint32_t masterGainCode = kUnityMasterGainCode; // -12 dB .. 0 dB
  std::vector<ChannelPreset> channels;            // in stored order
  bool invalid = false;                           // the last parse failed
  PresetFault fault;                              // where the last parse failed (place kNone: it did not)
  size_t consumedBytes = 0;                       // bytes a valid parse took; the rest is ignored
  PresetPlan plan;                                // what the effect loads, from the last parse
};
