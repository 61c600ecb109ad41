// What the effect loads from a preset, worked out once when the preset is read: for each channel
// the effect filters and each sample rate the preset holds a filter for, the taps, or the reason
// the channel passes through. The slot build and the tool both read this plan; neither looks at
// the records to decide.
//
// Threading: built by the parser on the thread that reads the preset (control path), read-only
// afterwards by slot builds on any thread. Never built or read on the real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "apo/settings/preset_chunks.h"

inline constexpr int kPlannedChannels = 2;     // the effect filters channels 0 and 1
inline constexpr int32_t kPlannedTaps = 1024;  // the only filter length the effect loads
inline constexpr double kTapUnity = 4194304.0;  // a tap of 2^22 is a gain of 1.0 (24-bit full scale is 2^23)

// Streams at 192000 run with the 96000 filter, its first half spread over the even taps.
inline constexpr uint32_t kSpreadStreamRate = 192000;
inline constexpr uint32_t kSpreadFilterRate = 96000;
constexpr uint32_t FilterRateFor(uint32_t streamRate) {
  return streamRate == kSpreadStreamRate ? kSpreadFilterRate : streamRate;
}
constexpr bool SpreadsFilter(uint32_t streamRate) { return streamRate == kSpreadStreamRate; }
// Puts the first count / 2 taps at the even positions, zeros between.
template <class T>
void SpreadToEvenTaps(T* taps, int32_t count) {
  std::vector<T> original(taps, taps + count);
  for (int32_t i = 0; i < count; ++i) taps[i] = T{};
  for (int32_t i = 0; i < count / 2; ++i) taps[2 * i] = original[i];
}

// How a channel is served at a rate.
enum class FilterUse : uint8_t {
  kLoaded,             // filtered with the planned taps (for a channel: the rate decides)
  kPresetInvalid,      // the stored block is not a valid preset
  kNoRecord,           // no channel chunk for the channel
  kBypassed,           // the channel chunk's bypass is set
  kNoFilterForRate,    // no filter chunk for the rate
  kFormatNotLoadable,  // the rate's first filter is not in the 24-bit format
  kWrongLength,        // the rate's first filter has another count than kPlannedTaps
};

// kLoaded, kFormatNotLoadable or kWrongLength: whether the effect can load a filter chunk.
FilterUse FilterUsability(const FilterData& filter);

// The first filter chunk of one rate in a channel's record.
struct RatePlan {
  uint32_t sampleRate = 0;
  FilterUse use = FilterUse::kLoaded;  // kLoaded, kFormatNotLoadable or kWrongLength
  size_t offset = 0;                   // where the filter chunk starts in the stored block
  uint8_t format = 0;                  // the chunk's sample format
  size_t sampleCount = 0;              // the samples it holds in the 24-bit format
  std::vector<int32_t> taps;           // kPlannedTaps taps when use is kLoaded (unit kTapUnity)
};

struct ChannelPlan {
  FilterUse use = FilterUse::kNoRecord;  // kLoaded: the rate decides
  size_t offset = 0;                     // where the deciding channel chunk starts (with a record)
  uint32_t gainCode = kUnityChannelGainCode;
  double gain = 1.0;                     // linear, after the convolver, also when passing through
  std::vector<RatePlan> rates;           // one per rate, in stored order
};

// What one channel of a stream at one rate is loaded with.
struct FilterChoice {
  FilterUse use = FilterUse::kNoRecord;
  uint32_t filterRate = 0;            // the rate whose filter is looked up
  bool spread = false;                // the taps go on the even positions of the convolver
  const RatePlan* rate = nullptr;     // the deciding filter, or null
  const int32_t* taps = nullptr;      // kPlannedTaps taps when use is kLoaded, else null
  bool Loaded() const { return use == FilterUse::kLoaded; }
};

class PresetPlan {
 public:
  // An empty valid preset: no records, unit gains.
  PresetPlan() = default;
  PresetPlan(const std::vector<ChannelPreset>& records, uint32_t masterGainCode, bool invalid);

  FilterChoice ForStream(int channel, uint32_t streamRate) const;
  // Channels outside 0 to kPlannedChannels - 1 are not planned: no record, unit gain.
  const ChannelPlan& Channel(int channel) const;
  double ChannelGain(int channel) const { return Channel(channel).gain; }
  double MasterGain() const { return masterGain; }

 private:
  ChannelPlan channels[kPlannedChannels];
  double masterGain = 1.0;  // linear
};
