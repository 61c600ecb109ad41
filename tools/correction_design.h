// From measured impulse responses (one per channel) to minimum-phase correction filters of 1024
// taps for each rate: the measured magnitude is smoothed, compared with a target, inverted within
// a boost and a cut limit over a frequency range (fading to no correction outside it), and the
// channels are levelled together: the quieter sets the level, the louder is cut to meet it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/whole_audio.h"

namespace tarvok {

// What the corrected response should look like, in dB; only its shape counts (its mean over the
// design range is taken as 0 dB).
struct TargetCurve {
  double tiltDbPerOctave = 0.0;                   // flat when 0 and no points
  std::vector<std::pair<double, double>> points;  // house curve: (Hz, dB), rising frequencies

  double Db(double hz) const;
  std::string Name() const;
  std::string name;  // how the user gave it, for the report
};

// "flat", "tilt=DB" (dB per octave, around 1 kHz) or a house-curve file of "Hz dB" lines ('#'
// starts a comment). Throws UsageError naming the argument, or the file and line.
TargetCurve ParseTarget(const std::string& text);

struct DesignOptions {
  double smoothingFraction = 6.0;  // 1/N-octave smoothing; 0: none
  double windowCycles = 0.0;       // instead of smoothing: a frequency-dependent window this many
                                   // periods long after the peak (0: smoothing is used)
  TargetCurve target;              // flat by default
  double maxBoostDb = 6.0;         // the correction never raises any frequency by more
  double maxCutDb = 12.0;          // nor lowers one by more (beyond the level match)
  double fromHz = 40.0;            // corrected range; outside it the correction fades out
  double toHz = 18000.0;
  bool plain = false;              // plain inverse: no smoothing, limits or range (comparisons only)
};

// Where the correction fell short of the target.
struct Shortfall {
  double fromHz = 0.0;
  double toHz = 0.0;
  double neededDb = 0.0;  // the largest boost the target needed there
};

struct ChannelCorrection {
  double levelDb = 0.0;                 // mean smoothed level of the measurement over the range
  double gainDb = 0.0;                  // level change to match the quieter channel (0 or a cut)
  double arrivalMs = 0.0;               // first sound after the earliest channel's first sound
  std::vector<Shortfall> shortfalls;    // where the boost limit stopped the correction
  std::vector<std::pair<uint32_t, std::vector<double>>> filters;  // rate, 1024 taps (1.0 unit gain)
};

struct CorrectionDesign {
  std::vector<ChannelCorrection> channels;
  double peakGainDb = 0.0;   // the highest gain of any designed filter at any rate
  double loweredDb = 0.0;    // by how much every filter was lowered to keep the limits (0 if not)
};

// Throws UsageError for options that cannot be met, Failure for an unusable measurement.
CorrectionDesign DesignCorrection(const AudioColumns& measured, const std::string& name, const DesignOptions& options,
                                  const std::vector<uint32_t>& rates);

// Power of `response` (at `rate`) smoothed over 1/fraction octave around each of `hz`
// (fraction 0: unsmoothed), in dB. Shared with the report of what the design achieved.
std::vector<double> SmoothedLevelsDb(const std::vector<double>& response, int rate, double fraction,
                                     const std::vector<double>& hz);

// Power of `response` at each of `hz` (rising), seen through a window that keeps `cycles` periods
// of each frequency after the response's peak (and 1 ms before it), falling as a half window: the
// room's late reflections are heard less the higher the frequency. In dB.
std::vector<double> WindowedLevelsDb(const std::vector<double>& response, int rate, double cycles,
                                     const std::vector<double>& hz);

}  // namespace tarvok
