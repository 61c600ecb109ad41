/*
 * Designs the correction in stages that depend on each other. DesignCorrection checks its options,
 * then takes the mean level and first arrival of each channel; the lowest level can become the
 * common reference only once all are known. Next it records where the boost limit falls short,
 * then works out the gain needed at each FFT bin for each rate, and MinimumPhase turns those
 * decibels into taps. Peak gain and largest tap are collected over all filters, so the common
 * lowering has to come last. ParseTarget builds the target curve, which only enters as a
 * difference from its own mean.
 */
#include "tools/correction_design.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>

#include "tools/filter_taps.h"
#include "tools/first_arrival.h"
#include "tools/real_fft.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// At 48000 Hz the bins lie 48000 / 16384 = 2.93 Hz apart. A grid much longer than the 1024 kept
// taps also limits the wrap-around of the cepstrum.
constexpr size_t kDesignSize = 16384;      // grid of the minimum-phase construction per rate
constexpr int kFadeTaps = 64;              // half-window fade-out of the 1024 taps
constexpr double kRangeFadeOctaves = 1.0 / 3.0;  // the correction fades out over this beyond the range
constexpr double kPlainLimitDb = 60.0;     // a plain inverse is kept finite at +-60 dB
constexpr double kLargestTap = 1.99;       // the 24-bit taps end at 2.0
constexpr int kLevelPoints = 256;          // log-spaced points for the mean level

std::string Number(double value, const char* format = "%g") {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// Needs at least two points, since points - 1 is a divisor. Steps are equal ratios and both ends
// are included: 40 to 640 in 5 points gives 40, 80, 160, 320, 640.
std::vector<double> LogGrid(double from, double to, int points) {
  std::vector<double> hz(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) hz[static_cast<size_t>(i)] = from * std::pow(to / from, i / (points - 1.0));
  return hz;
}

// The callers pass decibels, so this is a mean of levels and not of power. The list must not be
// empty.
double Mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// 1 within [from, to], 0 beyond kRangeFadeOctaves outside, a raised cosine in log frequency between.
double RangeWeight(double hz, double from, double to) {
  if (hz <= 0.0) return 0.0;
  double octaves = 0.0;
  if (hz < from) octaves = std::log2(from / hz);
  if (hz > to) octaves = std::log2(hz / to);
  if (octaves >= kRangeFadeOctaves) return 0.0;
  // With from = 40 the weight is 1 at 40 Hz, 0.5 a sixth of an octave lower at 35.6 Hz, and 0 from
  // 31.75 Hz down.
  return 0.5 * (1.0 + std::cos(std::numbers::pi * octaves / kRangeFadeOctaves));
}

// Minimum-phase taps whose magnitude is `db` on the kDesignSize grid (bins 0..size/2), by the
// folded real cepstrum; cut to 1024 taps with a half-window fade-out.
std::vector<double> MinimumPhase(const std::vector<double>& db, RealFft& fft) {
  const size_t size = fft.Size();
  std::vector<std::complex<double>> logMagnitude(size / 2 + 1);
  // Decibels become natural logarithms so that the exp below restores the magnitude: 20 dB becomes
  // ln 10 = 2.303.
  for (size_t k = 0; k < logMagnitude.size(); ++k) logMagnitude[k] = db[k] * std::log(10.0) / 20.0;
  std::vector<double> cepstrum = fft.Inverse(logMagnitude);
  for (double& value : cepstrum) value /= static_cast<double>(size);
  std::vector<double> folded(size, 0.0);
  folded[0] = cepstrum[0];
  // Folding the negative-time half onto the positive one makes the cepstrum causal, which gives
  // minimum phase. Doubling leaves the log magnitude as it was; entries 0 and size / 2 are their
  // own mirror images and must stay single.
  for (size_t n = 1; n < size / 2; ++n) folded[n] = 2.0 * cepstrum[n];
  folded[size / 2] = cepstrum[size / 2];
  std::vector<std::complex<double>> spectrum = fft.Forward(folded);
  for (auto& bin : spectrum) bin = std::exp(bin);
  std::vector<double> taps = fft.Inverse(spectrum);
  taps.resize(kPresetFilterTaps);
  for (double& tap : taps) tap /= static_cast<double>(size);
  // The fade starts at tap 960 with phase 1/64, almost full weight, and ends at tap 1023 with
  // phase 1, weight 0. A hard cut would leave a step there and add ripple to the response.
  for (int i = 0; i < kFadeTaps; ++i) {
    const double phase = static_cast<double>(i + 1) / kFadeTaps;
    taps[kPresetFilterTaps - kFadeTaps + i] *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
  }
  return taps;
}

// Works on the finished taps, so it includes the overshoot from cutting and fading that the
// requested decibels do not show.
double PeakGainDb(const std::vector<double>& taps, RealFft& fft) {
  double peak = 0.0;
  for (const auto& bin : fft.Forward(taps)) peak = std::max(peak, std::abs(bin));
  return 20.0 * std::log10(peak);
}

}  // namespace

double TargetCurve::Db(double hz) const {
  // A tilt of -1 gives 0 dB at 1000 Hz and -2 dB at 4000 Hz. hz must be above 0 for the logarithm.
  if (points.empty()) return tiltDbPerOctave * std::log2(hz / 1000.0);
  if (hz <= points.front().first) return points.front().second;
  if (hz >= points.back().first) return points.back().second;
  // Interpolates decibels linearly over log frequency: between (100 Hz, 0 dB) and (1000 Hz, -6
  // dB), 316 Hz gets about -3 dB. Outside the points the end levels are held.
  for (size_t i = 1; i < points.size(); ++i) {
    if (hz <= points[i].first) {
      const double a = std::log(points[i - 1].first), b = std::log(points[i].first);
      const double t = (std::log(hz) - a) / (b - a);
      return points[i - 1].second + t * (points[i].second - points[i - 1].second);
    }
  }
  return points.back().second;
}

std::string TargetCurve::Name() const { return name.empty() ? "flat" : name; }

TargetCurve ParseTarget(const std::string& text) {
  TargetCurve target;
  target.name = text;
  if (text == "flat") return target;
  if (text.rfind("tilt=", 0) == 0) {
    size_t used = 0;
    try {
      target.tiltDbPerOctave = std::stod(text.substr(5), &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stod stops quietly at trailing text, so the count it used must match the whole rest: for
    // "tilt=-1x" it uses 2 of 3 characters and is refused. A text with no number arrives here with
    // used = 0.
    if (used == 0 || used != text.size() - 5 || std::fabs(target.tiltDbPerOctave) > 6.0) {
      throw UsageError("--target " + text + ": expected tilt=DB with DB per octave, -6 to 6");
    }
    target.name = "tilt " + Number(target.tiltDbPerOctave) + " dB per octave";
    return target;
  }
  std::ifstream file(text);
  if (!file) throw UsageError("--target " + text + ": not flat, tilt=DB or a readable house-curve file");
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    double hz = 0.0, db = 0.0;
    std::string rest;
    if (!(fields >> hz)) {
      // A line left blank once its comment is cut off is skipped; \r counts as blank so that files
      // with Windows line ends work.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      throw UsageError(text + ":" + std::to_string(number) + ": expected a frequency in Hz and a level in dB");
    }
    if (!(fields >> db) || (fields >> rest) || !(hz > 0.0) || !std::isfinite(db)) {
      throw UsageError(text + ":" + std::to_string(number) + ": expected a frequency in Hz and a level in dB");
    }
    // Equal frequencies are refused too, because Db divides by the difference of their logarithms.
    if (!target.points.empty() && hz <= target.points.back().first) {
      throw UsageError(text + ":" + std::to_string(number) + ": frequencies must rise (" + Number(hz) +
                       " Hz follows " + Number(target.points.back().first) + " Hz)");
    }
    target.points.emplace_back(hz, db);
  }
  if (target.points.empty()) throw UsageError(text + ": a house curve needs at least one \"Hz dB\" line");
  target.name = "house curve " + text;
  return target;
}

std::vector<double> SmoothedLevelsDb(const std::vector<double>& response, int rate, double fraction,
                                     const std::vector<double>& hz) {
  const size_t size = PowerOfTwoAtLeast(std::max<size_t>(response.size(), 65536));
  RealFft fft(size);
  const std::vector<std::complex<double>> spectrum = fft.Forward(response);
  // sums[k] holds the power of all bins below k, so the total of bins a to b is one subtraction,
  // sums[b + 1] - sums[a], however wide the band is.
  std::vector<double> power(spectrum.size()), sums(spectrum.size() + 1, 0.0);
  for (size_t k = 0; k < spectrum.size(); ++k) {
    power[k] = std::norm(spectrum[k]);
    sums[k + 1] = sums[k] + power[k];
  }
  const double binHz = static_cast<double>(rate) / static_cast<double>(size);
  auto interpolated = [&](double f) {
    // Frequencies past the last bin are held at that bin, so the index stays in range.
    const double position = std::min(f / binHz, static_cast<double>(power.size() - 1));
    const size_t below = static_cast<size_t>(position);
    const size_t above = std::min(below + 1, power.size() - 1);
    const double t = position - static_cast<double>(below);
    return power[below] * (1.0 - t) + power[above] * t;
  };
  std::vector<double> out;
  for (double f : hz) {
    double value = 0.0;
    if (fraction > 0.0) {
      // The band reaches half its width to each side. For fraction 6 the factor is 2^(1/12) =
      // 1.059, so 1000 Hz averages 944 to 1059 Hz.
      const double half = std::pow(2.0, 0.5 / fraction);
      const double lo = std::ceil(f / half / binHz), hi = std::floor(f * half / binHz);
      // At low frequencies a band can lie between two bins. With 0.73 Hz bins, 1 Hz at fraction 6
      // gives lo = 2 and hi = 1, so the value is interpolated. A band that runs past the last bin
      // takes the same path.
      if (hi >= lo && hi < static_cast<double>(power.size())) {
        const size_t a = static_cast<size_t>(lo), b = static_cast<size_t>(hi);
        value = (sums[b + 1] - sums[a]) / static_cast<double>(b - a + 1);
      } else {
        value = interpolated(f);
      }
    } else {
      value = interpolated(f);
    }
    // The floor of 1e-30 turns zero power into -300 dB and not minus infinity.
    out.push_back(10.0 * std::log10(std::max(value, 1e-30)));
  }
  return out;
}

std::vector<double> WindowedLevelsDb(const std::vector<double>& response, int rate, double cycles,
                                     const std::vector<double>& hz) {
  size_t peak = 0;
  for (size_t n = 0; n < response.size(); ++n) {
    if (std::fabs(response[n]) > std::fabs(response[peak])) peak = n;
  }
  // Limited to the peak's own position, so that peak - pre cannot wrap below zero when the peak
  // comes early.
  const size_t pre = std::min(peak, static_cast<size_t>(rate / 1000));
  std::vector<double> out;
  for (double f : hz) {
    // Six cycles of 1000 Hz at 48000 Hz make 288 samples. At 20000 Hz they would make 14, so the
    // minimum of 32 applies.
    const double length = std::max(cycles * rate / std::max(f, 1.0), 32.0);  // samples after the peak
    const size_t end = std::min(response.size(), peak + static_cast<size_t>(length));
    std::complex<double> sum = 0.0;
    // Sums a single Fourier bin for f by turning a phasor one step per sample. Starting at peak -
    // pre and not at 0 changes only the phase, which the power ignores.
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    std::complex<double> turn = 1.0;
    for (size_t n = peak - pre; n < end; ++n) {
      const double after = n > peak ? static_cast<double>(n - peak) : 0.0;
      const double weight = 0.5 * (1.0 + std::cos(std::numbers::pi * std::min(after / length, 1.0)));
      sum += weight * response[n] * turn;
      turn *= step;
    }
    out.push_back(10.0 * std::log10(std::max(std::norm(sum), 1e-30)));
  }
  return out;
}

namespace {

// The measured levels the design works from, at `hz`.
std::vector<double> MeasuredLevelsDb(const std::vector<double>& response, int rate, const DesignOptions& options,
                                     const std::vector<double>& hz) {
  if (!options.plain && options.windowCycles > 0.0) return WindowedLevelsDb(response, rate, options.windowCycles, hz);
  return SmoothedLevelsDb(response, rate, options.plain ? 0.0 : options.smoothingFraction, hz);
}

}  // namespace

CorrectionDesign DesignCorrection(const AudioColumns& measured, const std::string& name, const DesignOptions& options,
                                  const std::vector<uint32_t>& rates) {
  if (measured.Frames() == 0 || measured.channels.empty()) throw Failure(name + ": is empty: no response to correct");
  // The negated form also refuses NaN, for which every comparison is false; the range checks below
  // are written the same way.
  if (!(options.maxBoostDb >= 0.0 && options.maxBoostDb <= 24.0)) {
    throw UsageError("--max-boost " + Number(options.maxBoostDb) + ": must be 0 to 24 dB");
  }
  if (!(options.maxCutDb >= 0.0 && options.maxCutDb <= 60.0)) {
    throw UsageError("--max-cut " + Number(options.maxCutDb) + ": must be 0 to 60 dB");
  }
  if (!(options.smoothingFraction >= 0.0 && options.smoothingFraction <= 96.0)) {
    throw UsageError("--smoothing " + Number(options.smoothingFraction) + ": must be 0 (none) to 96");
  }
  const double nyquist = measured.sampleRate / 2.0;
  if (!(options.fromHz >= 10.0 && options.toHz > 2.0 * options.fromHz)) {
    throw UsageError("--from " + Number(options.fromHz) + " --to " + Number(options.toHz) +
                     ": the range must start at 10 Hz or more and span at least an octave");
  }
  // Stops short of the measurement's Nyquist frequency: at 16000 Hz the range ends at 7200 Hz,
  // whatever toHz asks for.
  const double to = std::min(options.toHz, 0.9 * nyquist);
  if (!(to > 2.0 * options.fromHz)) {
    throw Failure(name + ": measured at " + std::to_string(measured.sampleRate) + " Hz, it holds too little of the range");
  }
  if (!(options.windowCycles >= 0.0 && options.windowCycles <= 1000.0)) {
    throw UsageError("--window-cycles " + Number(options.windowCycles) + ": must be 0 (smoothing instead) to 1000");
  }
  const std::vector<double> levelGrid = LogGrid(options.fromHz, to, kLevelPoints);
  double targetMean = 0.0;
  for (double f : levelGrid) targetMean += options.target.Db(f);
  targetMean /= kLevelPoints;

  CorrectionDesign design;
  // Delays between channels are those of their first sounds: a louder reflection may follow one.
  size_t earliestArrival = SIZE_MAX;
  std::vector<size_t> arrivals;
  for (size_t c = 0; c < measured.channels.size(); ++c) {
    const std::vector<double>& h = measured.channels[c];
    double energy = 0.0;
    for (double value : h) energy += value * value;
    // Catches zero energy and, through the negation, NaN samples; the second test catches overflow
    // to infinity.
    if (!(energy > 0.0) || !std::isfinite(energy)) {
      throw Failure(name + ": channel " + std::to_string(c + 1) + " is silent: no response to correct");
    }
    const size_t peak = LargestSample(h, 0, h.size());
    arrivals.push_back(FirstArrival(h, peak, peak));
    earliestArrival = std::min(earliestArrival, arrivals.back());
    ChannelCorrection channel;
    channel.levelDb = Mean(MeasuredLevelsDb(h, measured.sampleRate, options, levelGrid));
    design.channels.push_back(channel);
  }
  // The lowest level is the reference, so no channel is raised to match: levels of -20 and -23 dB
  // give gains of -3 and 0 dB.
  double reference = design.channels.front().levelDb;
  for (const ChannelCorrection& channel : design.channels) reference = std::min(reference, channel.levelDb);

  // What each channel needs, on a fine log grid for the report of shortfalls.
  const std::vector<double> reportGrid = LogGrid(options.fromHz, to, 481);
  for (size_t c = 0; c < design.channels.size(); ++c) {
    ChannelCorrection& channel = design.channels[c];
    channel.gainDb = reference - channel.levelDb;
    channel.arrivalMs = 1000.0 * static_cast<double>(arrivals[c] - earliestArrival) / measured.sampleRate;
    if (options.plain) continue;
    const std::vector<double> levels = MeasuredLevelsDb(measured.channels[c], measured.sampleRate, options, reportGrid);
    for (size_t i = 0; i < reportGrid.size(); ++i) {
      // With a flat target, a reference of -23 dB and a measured -31 dB, 8 dB are needed; a 6 dB
      // limit makes that a shortfall.
      const double needed = options.target.Db(reportGrid[i]) - targetMean + reference - levels[i];
      if (needed <= options.maxBoostDb + 1e-9) continue;
      // Exact comparison works because toHz was copied from this same grid. A gap of one grid
      // point starts a new shortfall.
      const bool extends = !channel.shortfalls.empty() && i > 0 && channel.shortfalls.back().toHz == reportGrid[i - 1];
      if (!extends) channel.shortfalls.push_back({reportGrid[i], reportGrid[i], needed});
      channel.shortfalls.back().toHz = reportGrid[i];
      channel.shortfalls.back().neededDb = std::max(channel.shortfalls.back().neededDb, needed);
    }
  }

  RealFft fft(kDesignSize);
  double largestTap = 0.0;
  design.peakGainDb = -300.0;
  for (uint32_t rate : rates) {
    const double binHz = static_cast<double>(rate) / kDesignSize;
    std::vector<double> hz(kDesignSize / 2 + 1);
    // Bin 0 is read as 1 Hz, since a tilted target takes the logarithm of the frequency.
    for (size_t k = 0; k < hz.size(); ++k) hz[k] = std::max(static_cast<double>(k) * binHz, 1.0);
    const double rateTo = std::min(to, 0.9 * rate / 2.0);
    for (size_t c = 0; c < design.channels.size(); ++c) {
      ChannelCorrection& channel = design.channels[c];
      const std::vector<double> levels = MeasuredLevelsDb(measured.channels[c], measured.sampleRate, options, hz);
      std::vector<double> db(hz.size());
      for (size_t k = 0; k < hz.size(); ++k) {
        // Beyond the measurement's band nothing is known: no correction there.
        const double measuredLevel = hz[k] < 0.95 * nyquist ? levels[k] : channel.levelDb;
        const double needed = options.target.Db(hz[k]) - targetMean + reference - measuredLevel;
        if (options.plain) {
          db[k] = std::clamp(needed, -kPlainLimitDb, kPlainLimitDb);
          continue;
        }
        // gainDb is never above 0, so the lower bound cannot pass the upper one, as std::clamp
        // requires. A gain of -3 dB with a cut limit of 12 allows -15 dB up to the boost limit.
        const double limited = std::clamp(needed, channel.gainDb - options.maxCutDb, options.maxBoostDb);
        const double weight = RangeWeight(hz[k], options.fromHz, rateTo);
        // Outside the range the filter settles at gainDb, not at 0 dB, so the channels stay
        // matched there. Halfway through the fade, -3 and a limited 5 dB give 1 dB.
        db[k] = channel.gainDb + weight * (limited - channel.gainDb);
      }
      std::vector<double> taps = MinimumPhase(db, fft);
      design.peakGainDb = std::max(design.peakGainDb, PeakGainDb(taps, fft));
      for (double tap : taps) largestTap = std::max(largestTap, std::fabs(tap));
      // Moves the taps away, so the peak and largest-tap measurements must come before it.
      channel.filters.emplace_back(rate, std::move(taps));
    }
  }
  // One level change for every filter keeps the channels matched: the peak gain within the boost
  // limit (the truncation to 1024 taps can overshoot it a little) and every tap within 24 bits.
  double lower = 0.0;
  if (!options.plain && design.peakGainDb > options.maxBoostDb) lower = design.peakGainDb - options.maxBoostDb;
  // Replaces the first lowering only if it is not enough. A largest tap of 2.5 lowered by 0.4 dB
  // is still 2.39, so lower becomes 20 log10(2.5 / 1.99) = 1.98 dB, which covers both limits.
  if (largestTap * std::pow(10.0, -lower / 20.0) > kLargestTap) lower = 20.0 * std::log10(largestTap / kLargestTap);
  if (lower > 0.0) {
    const double scale = std::pow(10.0, -lower / 20.0);
    for (ChannelCorrection& channel : design.channels) {
      for (auto& [rate, taps] : channel.filters) {
        for (double& tap : taps) tap *= scale;
      }
    }
    design.peakGainDb -= lower;
    design.loweredDb = lower;
  }
  return design;
}

}  // namespace tarvok
