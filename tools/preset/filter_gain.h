// How loud a filter can make a signal: the peak of its magnitude over frequency, which a
// full-scale tone there reaches behind it. A filter with a peak above 0 dB can clip a full-scale
// input; one far above it is no loudspeaker correction at all.
#pragma once

#include <string>
#include <vector>

#include "apo/settings/preset.h"

namespace tarvok {

// A filter's gain above which a full-scale input clips behind it.
inline constexpr double kClipFreeGainDb = 0.0;
// A filter's gain above which `preset install` asks for --force.
inline constexpr double kLargestInstalledGainDb = 24.0;

// The peak of |H| over frequency of `taps` (1.0 is unit gain), from a transform at least 16
// times their length, in dB.
double PeakGainDb(const std::vector<double>& taps);
// The same of a stored filter in the 24-bit format (another format: nothing to say, -inf).
double StoredPeakGainDb(const FilterData& filter);

// The loudest filter of the channels the effect filters (0 and 1), its channel gain added.
struct LoudestFilter {
  bool found = false;     // some loadable filter
  int channel = 0;        // its channel record
  uint32_t rate = 0;      // its rate
  double gainDb = 0.0;    // its peak gain with the channel's gain
};
LoudestFilter FindLoudestFilter(const Preset& preset);

// "channel 0's 48000 Hz filter peaks at +6.0 dB (with its gain)", for messages.
std::string LoudestFilterText(const LoudestFilter& loudest);

}  // namespace tarvok
