#include "tools/measure/correction_design.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>

#include "tools/audio/real_fft.h"
#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"
#include "tools/measure/first_arrival.h"
#include "tools/preset/filter_gain.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

constexpr size_t kDesignSize = 16384;      // grid of the minimum-phase construction per rate
constexpr int kFadeTaps = 64;              // half-window fade-out of the 1024 taps
constexpr double kRangeFadeOctaves = 1.0 / 3.0;  // the correction fades out over this beyond the range
constexpr double kPlainLimitDb = 60.0;     // a plain inverse is kept finite at +-60 dB
constexpr double kLargestTap = 1.99;       // the 24-bit taps end at 2.0
constexpr int kLevelPoints = 256;          // log-spaced points for the mean level
constexpr int kCurvePoints = 481;          // log-spaced points of the report, 20 Hz to 20 kHz
constexpr double kDefaultFraction = 6.0;   // the fit's smoothing when the design has none
constexpr int kFitPasses = 16;             // most passes of the fit of the 1024 taps
constexpr double kFitToleranceDb = 0.05;   // a fit this close (rms over the range) stops early
constexpr double kFitStep = 0.7;           // share of each pass's miss added to the request
constexpr double kFitReachDb = 9.0;        // the fit asks for at most this much beyond the inverse
constexpr size_t kFitResolutionBins = kDesignSize / 1024 / 2;  // half the bins 1024 taps resolve
constexpr double kNamedDeviationDb = 1.0;  // a band farther than this from the target is named
constexpr double kBassFromHz = 40.0;       // the bass whose correction each rate keeps
constexpr double kBassToHz = 200.0;
constexpr double kGatheredSeconds = 0.3;   // an impulse response holds most of its energy within this
constexpr double kGatheredShare = 0.8;     // ... at least this share of it
constexpr const char* kSweepLook = "a recording of the sweep";

std::vector<double> LogGrid(double from, double to, int points) {
  std::vector<double> hz(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) hz[static_cast<size_t>(i)] = from * std::pow(to / from, i / (points - 1.0));
  return hz;
}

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
  return 0.5 * (1.0 + std::cos(std::numbers::pi * octaves / kRangeFadeOctaves));
}

// Minimum-phase taps whose magnitude is `db` on the kDesignSize grid (bins 0..size/2), by the
// folded real cepstrum; cut to 1024 taps with a half-window fade-out.
std::vector<double> MinimumPhase(const std::vector<double>& db, RealFft& fft) {
  const size_t size = fft.Size();
  std::vector<std::complex<double>> logMagnitude(size / 2 + 1);
  for (size_t k = 0; k < logMagnitude.size(); ++k) logMagnitude[k] = db[k] * std::log(10.0) / 20.0;
  std::vector<double> cepstrum = fft.Inverse(logMagnitude);
  for (double& value : cepstrum) value /= static_cast<double>(size);
  std::vector<double> folded(size, 0.0);
  folded[0] = cepstrum[0];
  for (size_t n = 1; n < size / 2; ++n) folded[n] = 2.0 * cepstrum[n];
  folded[size / 2] = cepstrum[size / 2];
  std::vector<std::complex<double>> spectrum = fft.Forward(folded);
  for (auto& bin : spectrum) bin = std::exp(bin);
  std::vector<double> taps = fft.Inverse(spectrum);
  taps.resize(kPresetFilterTaps);
  for (double& tap : taps) tap /= static_cast<double>(size);
  for (int i = 0; i < kFadeTaps; ++i) {
    const double phase = static_cast<double>(i + 1) / kFadeTaps;
    taps[kPresetFilterTaps - kFadeTaps + i] *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
  }
  return taps;
}

// `values` on the bins `hz` (evenly spaced) averaged over 1/fraction octave around each bin,
// and over at least `leastHalf` bins on either side (fewer at the ends).
std::vector<double> BandSmoothed(const std::vector<double>& values, const std::vector<double>& hz, double fraction,
                                 size_t leastHalf) {
  std::vector<double> sums(values.size() + 1, 0.0), out(values.size());
  for (size_t i = 0; i < values.size(); ++i) sums[i + 1] = sums[i] + values[i];
  const double binHz = hz[2] - hz[1];
  const double halfBand = std::pow(2.0, 0.5 / fraction);
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t half = std::max(leastHalf, static_cast<size_t>(hz[i] * (halfBand - 1.0) / binHz));
    const size_t a = i - std::min(i, half), b = std::min(values.size(), i + half + 1);
    out[i] = (sums[b] - sums[a]) / static_cast<double>(b - a);
  }
  return out;
}

// Minimum-phase taps for which `achieved` (what the taps make of the response, in dB on `hz`, the
// bins of `fft`) follows `desired`: cut to 1024 taps, the minimum-phase response loses what needs
// more time than they span (the bass, narrow changes), so each pass asks for more where the taps
// fell short, within kFitReachDb of the desired level. The pass that came closest over
// [fromHz, toHz] is kept.
std::vector<double> FittedMinimumPhase(const std::vector<double>& desired, const std::vector<double>& hz,
                                       double fraction, double fromHz, double toHz, RealFft& fft,
                                       const std::function<std::vector<double>(const std::vector<double>&)>& achieved) {
  std::vector<double> request = desired, best, miss(hz.size());
  double bestError = HUGE_VAL;
  for (int pass = 0; pass < kFitPasses; ++pass) {
    std::vector<double> taps = MinimumPhase(request, fft);
    const std::vector<double> level = achieved(taps);
    // Judged evenly in log frequency (each bin weighs 1/f), as the ear and the report see it.
    double squares = 0.0, weights = 0.0;
    for (size_t k = 0; k < hz.size(); ++k) {
      miss[k] = desired[k] - level[k];
      if (hz[k] >= fromHz && hz[k] <= toHz) {
        squares += miss[k] * miss[k] / hz[k];
        weights += 1.0 / hz[k];
      }
    }
    const double rms = std::sqrt(squares / weights);
    if (rms < bestError) {
      bestError = rms;
      best = std::move(taps);
    }
    if (rms < kFitToleranceDb) break;
    // The miss, smoothed as it is judged and at least to what 1024 taps resolve, is asked for on
    // top: a narrower change would only make ripple or a longer response that the cut smears.
    const std::vector<double> resolvable = BandSmoothed(miss, hz, fraction, kFitResolutionBins);
    for (size_t k = 0; k < hz.size(); ++k) {
      request[k] = std::clamp(request[k] + kFitStep * resolvable[k], desired[k] - kFitReachDb, desired[k] + kFitReachDb);
    }
  }
  return best;
}

// The taps of the designed rate nearest to `rate`.
const std::pair<uint32_t, std::vector<double>>& NearestRateFilter(const ChannelCorrection& channel, uint32_t rate) {
  const auto* nearest = &channel.filters.front();
  for (const auto& filter : channel.filters) {
    const auto distance = [rate](uint32_t r) { return r > rate ? r - rate : rate - r; };
    if (distance(filter.first) < distance(nearest->first)) nearest = &filter;
  }
  return *nearest;
}


}  // namespace

double TargetCurve::Db(double hz) const {
  if (points.empty()) return tiltDbPerOctave * std::log2(hz / 1000.0);
  if (hz <= points.front().first) return points.front().second;
  if (hz >= points.back().first) return points.back().second;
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
    if (used == 0 || used != text.size() - 5 || std::fabs(target.tiltDbPerOctave) > 6.0) {
      throw UsageError("--target " + text + ": expected tilt=DB with DB per octave, -6 to 6");
    }
    target.name = "tilt " + NumberText(target.tiltDbPerOctave) + " dB per octave";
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
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      throw UsageError(text + ":" + std::to_string(number) + ": expected a frequency in Hz and a level in dB");
    }
    if (!(fields >> db) || (fields >> rest) || !(hz > 0.0) || !std::isfinite(db)) {
      throw UsageError(text + ":" + std::to_string(number) + ": expected a frequency in Hz and a level in dB");
    }
    if (!target.points.empty() && hz <= target.points.back().first) {
      throw UsageError(text + ":" + std::to_string(number) + ": frequencies must rise (" + NumberText(hz) +
                       " Hz follows " + NumberText(target.points.back().first) + " Hz)");
    }
    target.points.emplace_back(hz, db);
  }
  if (target.points.empty()) throw UsageError(text + ": a house curve needs at least one \"Hz dB\" line");
  target.name = "house curve " + text;
  return target;
}

std::vector<double> BandLevelsDb(const std::vector<double>& power, double binHz, double fraction,
                                 const std::vector<double>& hz) {
  std::vector<double> sums(power.size() + 1, 0.0);
  for (size_t k = 0; k < power.size(); ++k) sums[k + 1] = sums[k] + power[k];
  auto interpolated = [&](double f) {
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
      const double half = std::pow(2.0, 0.5 / fraction);
      const double lo = std::ceil(f / half / binHz), hi = std::floor(f * half / binHz);
      if (hi >= lo && hi < static_cast<double>(power.size())) {
        const size_t a = static_cast<size_t>(lo), b = static_cast<size_t>(hi);
        value = (sums[b + 1] - sums[a]) / static_cast<double>(b - a + 1);
      } else {
        value = interpolated(f);
      }
    } else {
      value = interpolated(f);
    }
    out.push_back(10.0 * std::log10(std::max(value, 1e-30)));
  }
  return out;
}

std::vector<double> SmoothedLevelsDb(const std::vector<double>& response, int rate, double fraction,
                                     const std::vector<double>& hz) {
  const size_t size = PowerOfTwoAtLeast(std::max<size_t>(response.size(), 65536));
  RealFft fft(size);
  std::vector<double> power;
  for (const auto& bin : fft.Forward(response)) power.push_back(std::norm(bin));
  return BandLevelsDb(power, static_cast<double>(rate) / static_cast<double>(size), fraction, hz);
}

std::vector<double> WindowedLevelsDb(const std::vector<double>& response, int rate, double cycles,
                                     const std::vector<double>& hz) {
  size_t peak = 0;
  for (size_t n = 0; n < response.size(); ++n) {
    if (std::fabs(response[n]) > std::fabs(response[peak])) peak = n;
  }
  const size_t pre = std::min(peak, static_cast<size_t>(rate / 1000));
  std::vector<double> out;
  for (double f : hz) {
    const double length = std::max(cycles * rate / std::max(f, 1.0), 32.0);  // samples after the peak
    const size_t end = std::min(response.size(), peak + static_cast<size_t>(length));
    std::complex<double> sum = 0.0;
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

// The power spectrum of a response on a grid fine enough for 1/N-octave bands at 20 Hz.
struct FinePower {
  std::vector<double> power;  // |X|^2 from 0 Hz to the Nyquist frequency
  double binHz = 0.0;         // bin spacing

  FinePower(const std::vector<double>& response, int rate) {
    const size_t size = PowerOfTwoAtLeast(std::max<size_t>(response.size(), 65536));
    RealFft fft(size);
    for (const auto& bin : fft.Forward(response)) power.push_back(std::norm(bin));
    binHz = static_cast<double>(rate) / static_cast<double>(size);
  }

  // The response followed by a filter whose power is `filter` (bins of `filterBinHz`, the last
  // one held beyond them), in dB over 1/fraction octave around each of `hz`.
  std::vector<double> CorrectedDb(const std::vector<double>& filter, double filterBinHz, double fraction,
                                  const std::vector<double>& hz) const {
    std::vector<double> product(power.size());
    for (size_t j = 0; j < power.size(); ++j) {
      const double position = std::min(static_cast<double>(j) * binHz / filterBinHz, static_cast<double>(filter.size() - 1));
      const size_t below = static_cast<size_t>(position), above = std::min(below + 1, filter.size() - 1);
      const double t = position - static_cast<double>(below);
      product[j] = power[j] * (filter[below] * (1.0 - t) + filter[above] * t);
    }
    return BandLevelsDb(product, binHz, fraction, hz);
  }
};

std::vector<double> PowerBins(const std::vector<double>& taps, RealFft& fft) {
  std::vector<double> power;
  for (const auto& bin : fft.Forward(taps)) power.push_back(std::norm(bin));
  return power;
}

// The measured levels the design works from, at `hz`.
std::vector<double> MeasuredLevelsDb(const std::vector<double>& response, int rate, const DesignOptions& options,
                                     const std::vector<double>& hz) {
  if (!options.plain && options.windowCycles > 0.0) return WindowedLevelsDb(response, rate, options.windowCycles, hz);
  return SmoothedLevelsDb(response, rate, options.plain ? 0.0 : options.smoothingFraction, hz);
}

}  // namespace

std::optional<NotAnImpulse> CheckImpulseLike(const AudioColumns& measured) {
  const double rate = measured.sampleRate;
  for (size_t c = 0; c < measured.channels.size(); ++c) {
    const std::vector<double>& h = measured.channels[c];
    double total = 0.0;
    for (double x : h) total += x * x;
    if (!(total > 0.0) || !std::isfinite(total)) continue;
    // From just before the first sound: a reflection louder than the direct sound still counts
    // as gathered.
    const size_t peak = LargestSample(h, 0, h.size());
    const size_t first = FirstArrival(h, peak, peak);
    const size_t begin = first - std::min(first, static_cast<size_t>(0.005 * rate));
    const size_t end = std::min(h.size(), begin + static_cast<size_t>(kGatheredSeconds * rate));
    double gathered = 0.0;
    for (size_t n = begin; n < end; ++n) gathered += h[n] * h[n];
    if (gathered >= kGatheredShare * total) continue;

    // The span that holds the middle 90 % of the energy, and whether its pitch keeps rising.
    size_t from = 0, to = h.size();
    double sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n) {
      sum += h[n] * h[n];
      if (sum < 0.05 * total) from = n;
      if (sum <= 0.95 * total) to = n + 1;
    }
    constexpr int kSegments = 16;
    const size_t length = (to - from) / kSegments;
    std::vector<int> crossings(kSegments, 0);
    for (int s = 0; s < kSegments && length > 1; ++s) {
      const size_t a = from + static_cast<size_t>(s) * length;
      for (size_t n = a + 1; n < a + length; ++n) crossings[static_cast<size_t>(s)] += (h[n - 1] < 0.0) != (h[n] < 0.0);
    }
    int rising = 0;
    for (int s = 1; s < kSegments; ++s) rising += crossings[static_cast<size_t>(s)] >= crossings[static_cast<size_t>(s - 1)];
    const bool sweep = rising >= kSegments - 3 && crossings.back() > 3 * std::max(crossings.front(), 1);
    return NotAnImpulse{static_cast<int>(c), sweep ? kSweepLook : "music or noise",
                        static_cast<double>(to - from) / rate};
  }
  return std::nullopt;
}

CorrectionDesign DesignCorrection(const AudioColumns& measured, const std::string& name, const DesignOptions& options,
                                  const std::vector<uint32_t>& rates) {
  if (measured.Frames() == 0 || measured.channels.empty()) throw Failure(name + ": is empty: no response to correct");
  if (!(options.maxBoostDb >= 0.0 && options.maxBoostDb <= 24.0)) {
    throw UsageError("--max-boost " + NumberText(options.maxBoostDb) + ": must be 0 to 24 dB");
  }
  if (!(options.maxCutDb >= 0.0 && options.maxCutDb <= 60.0)) {
    throw UsageError("--max-cut " + NumberText(options.maxCutDb) + ": must be 0 to 60 dB");
  }
  if (!(options.smoothingFraction >= 0.0 && options.smoothingFraction <= 96.0)) {
    throw UsageError("--smoothing " + NumberText(options.smoothingFraction) + ": must be 0 (none) to 96");
  }
  const double nyquist = measured.sampleRate / 2.0;
  if (!(options.fromHz >= 10.0 && options.toHz > 2.0 * options.fromHz)) {
    throw UsageError("--from " + NumberText(options.fromHz) + " --to " + NumberText(options.toHz) +
                     ": the range must start at 10 Hz or more and span at least an octave");
  }
  const double to = std::min(options.toHz, 0.9 * nyquist);
  if (!(to > 2.0 * options.fromHz)) {
    throw Failure(name + ": measured at " + std::to_string(measured.sampleRate) + " Hz, it holds too little of the range");
  }
  if (!(options.windowCycles >= 0.0 && options.windowCycles <= 1000.0)) {
    throw UsageError("--window-cycles " + NumberText(options.windowCycles) + ": must be 0 (smoothing instead) to 1000");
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
    if (!(energy > 0.0) || !std::isfinite(energy)) {
      throw Failure(name + ": channel " + std::to_string(c) + " is silent: no response to correct");
    }
    const size_t peak = LargestSample(h, 0, h.size());
    arrivals.push_back(FirstArrival(h, peak, peak));
    earliestArrival = std::min(earliestArrival, arrivals.back());
    ChannelCorrection channel;
    channel.levelDb = Mean(MeasuredLevelsDb(h, measured.sampleRate, options, levelGrid));
    design.channels.push_back(channel);
  }
  if (const std::optional<NotAnImpulse> refused = CheckImpulseLike(measured)) {
    throw Failure(name + ": channel " + std::to_string(refused->channel) + " looks like " + refused->what +
                  ", not an impulse response (its energy is spread over " + NumberText(refused->spreadSeconds, "%.1f") +
                  " s, where a response gathers it within " + NumberText(kGatheredSeconds * 1000.0, "%.0f") + " ms); " +
                  (refused->what == kSweepLook
                       ? "turn it into one first: tarvok impulse " + name + " --sweep SWEEP.wav -o ir.wav"
                       : "measure one: tarvok sweep, play and record it, then tarvok impulse"));
  }
  double reference = design.channels.front().levelDb;
  for (const ChannelCorrection& channel : design.channels) reference = std::min(reference, channel.levelDb);
  for (size_t c = 0; c < design.channels.size(); ++c) {
    design.channels[c].gainDb = reference - design.channels[c].levelDb;
    design.channels[c].arrivalMs = 1000.0 * static_cast<double>(arrivals[c] - earliestArrival) / measured.sampleRate;
  }

  // The filter's level in dB that channel `c` asks for at each of `hz` (measured `levels`
  // there), within the limits and the range (up to `rangeTo`).
  auto wanted = [&](const ChannelCorrection& channel, const std::vector<double>& hz, const std::vector<double>& levels,
                    double rangeTo) {
    std::vector<double> db(hz.size());
    for (size_t k = 0; k < hz.size(); ++k) {
      // Beyond the measurement's band nothing is known: no correction there.
      const double measuredLevel = hz[k] < 0.95 * nyquist ? levels[k] : channel.levelDb;
      const double needed = options.target.Db(hz[k]) - targetMean + reference - measuredLevel;
      if (options.plain) {
        db[k] = std::clamp(needed, -kPlainLimitDb, kPlainLimitDb);
        continue;
      }
      const double limited = std::clamp(needed, channel.gainDb - options.maxCutDb, options.maxBoostDb);
      const double weight = RangeWeight(hz[k], options.fromHz, rangeTo);
      db[k] = channel.gainDb + weight * (limited - channel.gainDb);
    }
    return db;
  };
  const double fitFraction = options.smoothingFraction > 0.0 ? options.smoothingFraction : kDefaultFraction;
  // Smoothed measurements are judged, as the design sees them, by the smoothed level of the
  // measurement and the filter together; windowed or unsmoothed ones are smooth already.
  const bool bandsJudged = !options.plain && options.windowCycles <= 0.0 && options.smoothingFraction > 0.0;
  std::vector<FinePower> fine;
  if (bandsJudged) {
    for (const std::vector<double>& h : measured.channels) fine.emplace_back(h, measured.sampleRate);
  }

  RealFft fft(kDesignSize);
  double largestTap = 0.0;
  design.peakGainDb = -300.0;
  for (uint32_t rate : rates) {
    const double binHz = static_cast<double>(rate) / kDesignSize;
    std::vector<double> hz(kDesignSize / 2 + 1);
    for (size_t k = 0; k < hz.size(); ++k) hz[k] = std::max(static_cast<double>(k) * binHz, 1.0);
    const double rateTo = std::min(to, 0.9 * rate / 2.0);
    for (size_t c = 0; c < design.channels.size(); ++c) {
      ChannelCorrection& channel = design.channels[c];
      const std::vector<double> levels = MeasuredLevelsDb(measured.channels[c], measured.sampleRate, options, hz);
      const std::vector<double> db = wanted(channel, hz, levels, rateTo);
      // What the taps make of the measurement: the smoothed level of the two together less the
      // measurement's own (with no smoothing, or the window's smooth levels: the taps' own level).
      auto achieved = [&](const std::vector<double>& taps) {
        const std::vector<double> power = PowerBins(taps, fft);
        std::vector<double> out(hz.size());
        for (size_t k = 0; k < hz.size(); ++k) out[k] = 10.0 * std::log10(std::max(power[k], 1e-30));
        if (!bandsJudged) return out;
        const std::vector<double> corrected = fine[c].CorrectedDb(power, binHz, fitFraction, hz);
        for (size_t k = 0; k < hz.size() && hz[k] < 0.95 * nyquist; ++k) out[k] = corrected[k] - levels[k];
        return out;
      };
      std::vector<double> taps = options.plain ? MinimumPhase(db, fft)
                                               : FittedMinimumPhase(db, hz, fitFraction, options.fromHz, rateTo, fft, achieved);
      design.peakGainDb = std::max(design.peakGainDb, PeakGainDb(taps));
      for (double tap : taps) largestTap = std::max(largestTap, std::fabs(tap));
      channel.filters.emplace_back(rate, std::move(taps));
    }
  }
  // One level change for every filter keeps the channels matched: no frequency boosted above
  // 0 dB (with --keep-level: the peak within the boost limit, which the fit can overshoot a
  // little), and every tap within 24 bits.
  double lower = 0.0;
  if (!options.plain) {
    const double allowed = options.keepLevel ? options.maxBoostDb : 0.0;
    if (design.peakGainDb > allowed) {
      lower = design.peakGainDb - allowed;
      design.loweredForBoost = !options.keepLevel;
    }
  }
  if (largestTap * std::pow(10.0, -lower / 20.0) > kLargestTap) {
    lower = 20.0 * std::log10(largestTap / kLargestTap);
    design.loweredForBoost = false;
  }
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
  if (options.plain) return design;

  // What the filters will do at the measurement's rate (the nearest designed rate), and how much
  // of the bass each stream rate keeps.
  const std::vector<double> curveHz = LogGrid(20.0, std::min(20000.0, 0.95 * nyquist), kCurvePoints);
  const std::vector<double> bassHz = LogGrid(std::max(kBassFromHz, options.fromHz), kBassToHz, 64);
  for (size_t c = 0; c < design.channels.size(); ++c) {
    ChannelCorrection& channel = design.channels[c];
    const auto& [tapsRate, taps] = NearestRateFilter(channel, static_cast<uint32_t>(measured.sampleRate));
    const std::vector<double> levels = MeasuredLevelsDb(measured.channels[c], measured.sampleRate, options, curveHz);
    DesignCurves& curves = channel.curves;
    curves.hz = curveHz;
    curves.filterDb = SmoothedLevelsDb(taps, static_cast<int>(tapsRate), fitFraction, curveHz);
    const std::vector<double> filterPower = PowerBins(taps, fft);
    const double filterBinHz = static_cast<double>(tapsRate) / kDesignSize;
    const std::vector<double> corrected =
        bandsJudged ? fine[c].CorrectedDb(filterPower, filterBinHz, fitFraction, curveHz) : std::vector<double>();
    curves.fromHz = options.fromHz;
    curves.toHz = to;
    curves.lowestDb = channel.gainDb - options.maxCutDb - lower;
    curves.highestDb = options.maxBoostDb - lower;
    std::vector<double> needed(curveHz.size()), deviation(curveHz.size());
    for (size_t i = 0; i < curveHz.size(); ++i) {
      curves.measuredDb.push_back(levels[i] - reference);
      curves.targetDb.push_back(options.target.Db(curveHz[i]) - targetMean - lower);
      if (bandsJudged) {
        curves.correctedDb.push_back(corrected[i] - reference);
      } else {
        const double position = std::min(curveHz[i] / filterBinHz, static_cast<double>(filterPower.size() - 1));
        curves.correctedDb.push_back(curves.measuredDb[i] +
                                     10.0 * std::log10(std::max(filterPower[static_cast<size_t>(position)], 1e-30)));
      }
      needed[i] = options.target.Db(curveHz[i]) - targetMean + reference - levels[i];
      deviation[i] = curves.correctedDb[i] - curves.targetDb[i];
    }
    for (size_t i = 0; i < curveHz.size(); ++i) {
      if (curveHz[i] < options.fromHz || curveHz[i] > to) continue;
      if (std::fabs(deviation[i]) <= kNamedDeviationDb) {
        channel.largestDeviationDb = std::max(channel.largestDeviationDb, std::fabs(deviation[i]));
        continue;
      }
      const bool above = deviation[i] > 0.0;
      const bool extends = !channel.shortfalls.empty() && i > 0 && channel.shortfalls.back().toHz == curveHz[i - 1] &&
                           (channel.shortfalls.back().leftDb > 0.0) == above;
      if (!extends) channel.shortfalls.push_back({curveHz[i], curveHz[i], 0.0, 0.0, ShortfallCause::kLength});
      Shortfall& band = channel.shortfalls.back();
      band.toHz = curveHz[i];
      if (std::fabs(deviation[i]) > std::fabs(band.leftDb)) band.leftDb = deviation[i];
      const double correction = needed[i] - channel.gainDb;
      if (above ? correction < band.neededDb : correction > band.neededDb) band.neededDb = correction;
      if (!above && needed[i] > options.maxBoostDb) band.cause = ShortfallCause::kBoostLimit;
      if (above && needed[i] < channel.gainDb - options.maxCutDb) band.cause = ShortfallCause::kCutLimit;
    }

    // The bass: what each rate's taps make of the intended correction there.
    const std::vector<double> bassLevels = MeasuredLevelsDb(measured.channels[c], measured.sampleRate, options, bassHz);
    const std::vector<double> intended = wanted(channel, bassHz, bassLevels, to);
    for (double db : intended) channel.intendedBassDb = std::max(channel.intendedBassDb, std::fabs(db - channel.gainDb));
    for (const auto& [rate, kept] : {std::pair<uint32_t, size_t>{48000, kPresetFilterTaps},
                                     std::pair<uint32_t, size_t>{96000, kPresetFilterTaps},
                                     std::pair<uint32_t, size_t>{kSpreadStreamRate, kPresetFilterTaps / 2}}) {
      const uint32_t filterRate = rate == kSpreadStreamRate ? kSpreadFilterRate : rate;
      std::vector<double> used = NearestRateFilter(channel, filterRate).second;
      used.resize(kept);
      const std::vector<double> achieved =
          SmoothedLevelsDb(used, static_cast<int>(filterRate), fitFraction, bassHz);
      BassAtRate bass;
      bass.rate = rate;
      double errorSquares = 0.0, intendedSquares = 0.0;
      for (size_t i = 0; i < bassHz.size(); ++i) {
        const double error = achieved[i] + lower - intended[i];
        bass.largestErrorDb = std::max(bass.largestErrorDb, std::fabs(error));
        errorSquares += error * error;
        intendedSquares += (intended[i] - channel.gainDb) * (intended[i] - channel.gainDb);
      }
      bass.keptShare = intendedSquares > 0.0 ? std::clamp(1.0 - std::sqrt(errorSquares / intendedSquares), 0.0, 1.0) : 1.0;
      channel.bass.push_back(bass);
    }
  }
  return design;
}

}  // namespace tarvok
