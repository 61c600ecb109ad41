// From measured impulse responses (one per channel) to minimum-phase correction filters of 1024
// taps for each rate: the measured magnitude is smoothed, compared with a target, inverted within
// a boost and a cut limit over a frequency range (fading to no correction outside it), and the
// channels are levelled together: the quieter sets the level, the louder is cut to meet it. The
// taps are fitted so that the 1024-tap filter itself, not the longer response it is cut from,
// meets the inverse; every filter is then lowered so that no frequency is boosted above 0 dB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/audio/whole_audio.h"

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
  double maxCutDb = 20.0;          // nor lowers one by more (beyond the level match)
  double fromHz = 40.0;            // corrected range; outside it the correction fades out
  double toHz = 18000.0;
  bool plain = false;              // plain inverse: no smoothing, limits or range (comparisons only)
  bool keepLevel = false;          // keep the boosts (only the boost limit lowers the filters)
};

// Why a band stays away from the target.
enum class ShortfallCause { kBoostLimit, kCutLimit, kLength };

// A band where the corrected response is predicted to stay more than 1 dB from the target.
struct Shortfall {
  double fromHz = 0.0;
  double toHz = 0.0;
  double leftDb = 0.0;    // the predicted corrected level less the target where it is farthest
  double neededDb = 0.0;  // the correction the target needed there (boost > 0, cut < 0, level match removed)
  ShortfallCause cause = ShortfallCause::kLength;
};

// One channel's design on a log grid at the measurement's rate (1/N-octave smoothed as the
// design sees it; dB relative to the level the channels are matched to).
struct DesignCurves {
  std::vector<double> hz;           // rising
  std::vector<double> measuredDb;   // the measured response
  std::vector<double> targetDb;     // the target
  std::vector<double> filterDb;     // the 1024-tap filter (after the level drop)
  std::vector<double> correctedDb;  // measured plus filter: the predicted corrected response
  double lowestDb = 0.0;            // the filter's limits (after the level drop): the largest cut
  double highestDb = 0.0;           // and the largest boost
  double fromHz = 0.0;              // the corrected range
  double toHz = 0.0;
};

// How far a rate's 1024 taps stay from the intended correction over the bass (40 to 200 Hz):
// the taps span less time the higher the rate, and the bass needs time.
struct BassAtRate {
  uint32_t rate = 0;          // the stream rate (192000: the 96000 filter's first 512 taps)
  double largestErrorDb = 0;  // largest 1/N-octave difference from the intended correction
  double keptShare = 0;       // 1 - rms(error) / rms(intended correction), 0..1 (1: all of it)
};

struct ChannelCorrection {
  double levelDb = 0.0;                 // mean smoothed level of the measurement over the range
  double gainDb = 0.0;                  // level change to match the quieter channel (0 or a cut)
  double arrivalMs = 0.0;               // first sound after the earliest channel's first sound
  std::vector<Shortfall> shortfalls;    // bands predicted to stay more than 1 dB from the target
  double largestDeviationDb = 0.0;      // predicted, over the range outside the shortfalls
  double intendedBassDb = 0.0;          // the largest correction intended over 40 to 200 Hz
  std::vector<BassAtRate> bass;         // 48000, 96000 and 192000, for the rates' statement
  DesignCurves curves;                  // the design at the measurement's rate, for the report and plot
  std::vector<std::pair<uint32_t, std::vector<double>>> filters;  // rate, 1024 taps (1.0 unit gain)
};

struct CorrectionDesign {
  std::vector<ChannelCorrection> channels;
  double peakGainDb = 0.0;   // the highest gain of any designed filter at any rate (after lowering)
  double loweredDb = 0.0;    // by how much every filter was lowered (0 if not)
  bool loweredForBoost = false;  // lowered so that no frequency is boosted (else for the limits)
};

// A refusal of what does not look like an impulse response: the recording of a sweep or music.
// `what` names it ("a recording of the sweep", "music or noise") and `spreadSeconds` how long
// its energy lasts.
struct NotAnImpulse {
  int channel = 0;  // 0-based
  std::string what;
  double spreadSeconds = 0.0;
};
// Null when every channel's energy is gathered like an impulse response's.
std::optional<NotAnImpulse> CheckImpulseLike(const AudioColumns& measured);

// Throws UsageError for options that cannot be met, Failure for an unusable measurement.
CorrectionDesign DesignCorrection(const AudioColumns& measured, const std::string& name, const DesignOptions& options,
                                  const std::vector<uint32_t>& rates);

// Power bins (bin k at k * binHz) averaged over the whole bins within 1/fraction octave around each
// of `hz` (interpolated where no bin falls inside; fraction 0: interpolated), in dB.
std::vector<double> BandLevelsDb(const std::vector<double>& power, double binHz, double fraction,
                                 const std::vector<double>& hz);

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
