/*
 * Compares, channel by channel, the smoothed bass levels of the 96000 Hz filter, whole and cut to
 * its first half, with those of the 48000 Hz filter, and reports the largest differences as text.
 */
#include "tools/measure/rate_bass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/measure/correction_design.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_report.h"

namespace tarvok {

std::string BassAtRatesText(const Preset& preset) {
  std::vector<double> hz;
  // The 64 points are evenly spaced in log frequency with both ends included: i = 0 gives 40 Hz
  // and i = 63 gives 200 Hz.
  for (int i = 0; i < 64; ++i) hz.push_back(40.0 * std::pow(200.0 / 40.0, i / 63.0));
  std::string text;
  for (int channel = 0; channel < kPlannedChannels; ++channel) {
    const std::vector<double> at48 = ChannelFilterTaps(preset, channel, 48000);
    std::vector<double> at96 = ChannelFilterTaps(preset, channel, kSpreadFilterRate);
    // A channel that lacks a full-length filter at either rate adds no line.
    if (at48.size() != kPresetFilterTaps || at96.size() != kPresetFilterTaps) continue;
    const std::vector<double> reference = SmoothedLevelsDb(at48, 48000, 6.0, hz);
    const std::vector<double> high = SmoothedLevelsDb(at96, kSpreadFilterRate, 6.0, hz);
    // This cuts the filter in place, so the levels of the whole filter must be taken before it.
    at96.resize(kPresetFilterTaps / 2);
    const std::vector<double> spread = SmoothedLevelsDb(at96, kSpreadFilterRate, 6.0, hz);
    double largestHigh = 0.0, largestSpread = 0.0, largestCorrection = 0.0;
    for (size_t i = 0; i < hz.size(); ++i) {
      largestHigh = std::max(largestHigh, std::fabs(high[i] - reference[i]));
      largestSpread = std::max(largestSpread, std::fabs(spread[i] - reference[i]));
      // The correction is measured from the level at 200 Hz, the last point, so a gain common to
      // all the points does not count as correction.
      largestCorrection = std::max(largestCorrection, std::fabs(reference[i] - reference.back()));
    }
    char line[256];
    std::snprintf(line, sizeof(line),
                  "channel %d: bass 40-200 Hz (the 48000 Hz filter corrects up to %.1f dB there): its 96000 Hz filter "
                  "differs by up to %.1f dB, 192000 Hz streams (its first 512 taps) by up to %.1f dB\n",
                  channel, largestCorrection, largestHigh, largestSpread);
    text += line;
  }
  return text;
}

}  // namespace tarvok
