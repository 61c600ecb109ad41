#include "tools/measure/impulse_extraction.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "tools/audio/audio_file.h"
#include "tools/audio/real_fft.h"
#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"
#include "tools/measure/clock_drift.h"
#include "tools/measure/first_arrival.h"
#include "tools/measure/sweep_inverse.h"
#include "tools/measure/sweep_locator.h"

namespace tarvok {
namespace {

// A run of this many samples at full scale is clipping, not a loud peak.
constexpr int kClippedRun = 3;
constexpr double kFullScale = 0.999;
// A channel whose peak stays below -80 dBFS recorded nothing usable.
constexpr double kSilentPeak = 1e-4;
// Less than this share of the deconvolved energy in the kept window: the sweep is not in the
// recording (a recording of another sweep smears into a long chirp instead of an impulse).
constexpr double kMinimumConcentration = 0.5;

void CheckChannel(const std::vector<double>& samples, size_t offset, int channel, int rate, const std::string& name) {
  double peak = 0.0;
  int run = 0;
  size_t clipped = 0, firstClip = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double magnitude = std::fabs(samples[n]);
    peak = std::max(peak, magnitude);
    run = magnitude >= kFullScale ? run + 1 : 0;
    if (run == kClippedRun) {
      if (clipped == 0) firstClip = n + 1 - kClippedRun;
      clipped += kClippedRun;
    } else if (run > kClippedRun) {
      ++clipped;
    }
  }
  const std::string which = name + ": channel " + std::to_string(channel);
  if (clipped > 0) {
    throw Failure(which + " is clipped: " + std::to_string(clipped) + " samples at full scale, the first at " +
                  NumberText(static_cast<double>(offset + firstClip) / rate, "%.3f") +
                  " s (record again at a lower level)");
  }
  if (peak < kSilentPeak) {
    throw Failure(which + " is silent (its peak is " +
                  (peak > 0.0 ? NumberText(20.0 * std::log10(peak), "%.1f") + " dBFS" : std::string("zero")) +
                  "): nothing was recorded there");
  }
}

}  // namespace

ImpulseResult ExtractImpulse(const AudioColumns& recording, const std::string& recordingName,
                             const AudioColumns& sweep, const std::string& sweepName, const ImpulseOptions& options,
                             size_t offset) {
  if (sweep.channels.empty()) throw Failure(sweepName + ": has no channels");
  if (recording.Frames() == 0) throw Failure(recordingName + ": is empty (no frames)");
  if (recording.sampleRate != sweep.sampleRate) {
    throw Failure(recordingName + ": is at " + std::to_string(recording.sampleRate) + " Hz, the sweep " + sweepName +
                  " at " + std::to_string(sweep.sampleRate) + " Hz");
  }
  const int rate = recording.sampleRate;
  const std::vector<double>& x = sweep.channels.front();  // `tarvok sweep --channels` repeats one sweep
  double sweepPeak = 0.0;
  for (double value : x) sweepPeak = std::max(sweepPeak, std::fabs(value));
  if (sweepPeak == 0.0) throw Failure(sweepName + ": is silent; it is not a sweep");
  const SweepParts parts = FindSweepParts(x, sweep.sampleRate);
  const size_t active = parts.sweepStart, activeEnd = parts.sweepEnd;
  const double sweepSeconds = static_cast<double>(activeEnd - active) / rate;
  if (recording.Frames() < activeEnd) {
    throw Failure(recordingName + ": is " + NumberText(static_cast<double>(recording.Frames()) / rate, "%.2f") +
                  " s long, shorter than the sweep in " + sweepName + " (" +
                  NumberText(static_cast<double>(activeEnd) / rate, "%.2f") +
                  " s): not a whole recording of it (if the two are the other way round: tarvok impulse RECORDING "
                  "--sweep SWEEP)");
  }
  for (size_t c = 0; c < recording.channels.size(); ++c) {
    CheckChannel(recording.channels[c], offset, static_cast<int>(c), rate, recordingName);
  }

  const size_t size = PowerOfTwoAtLeast(recording.Frames() + x.size());
  RealFft fft(size);
  const SweepInverse inverse = InvertSweep(fft.Forward(x), rate, size);
  ImpulseResult result;
  result.sweepFromHz = inverse.fromHz;
  result.sweepToHz = inverse.toHz;
  const double rise = sweepSeconds / std::log(result.sweepToHz / result.sweepFromHz);

  // The first sound is searched for up to halfway to the second harmonic's product before the
  // largest peak, which it cannot be mistaken for.
  const size_t lookBack = static_cast<size_t>(0.5 * rise * std::log(2.0) * rate);
  std::vector<std::vector<double>> deconvolved;
  std::vector<size_t> peaks, arrivals;
  for (size_t c = 0; c < recording.channels.size(); ++c) {
    std::vector<std::complex<double>> spectrum = fft.Forward(recording.channels[c]);
    for (size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= inverse.bins[k];
    deconvolved.push_back(fft.Inverse(spectrum));
    // The linear response lies at a non-negative delay within the recording; the harmonics wrap
    // around to the end of the transform.
    const std::vector<double>& h = deconvolved.back();
    const size_t peak = LargestSample(h, 0, recording.Frames());
    peaks.push_back(peak);
    arrivals.push_back(FirstArrival(h, peak, lookBack));
  }

  const size_t pre = std::max<size_t>(4, static_cast<size_t>(std::lround(options.preSeconds * rate)));
  if (pre >= lookBack) {
    throw UsageError("--pre-ms " + NumberText(options.preSeconds * 1000.0, "%g") +
                     ": reaches towards the second harmonic's "
                     "product, which lies " +
                     NumberText(2000.0 * static_cast<double>(lookBack) / rate, "%.0f") +
                     " ms before the response with this sweep; give less than " +
                     NumberText(1000.0 * static_cast<double>(lookBack) / rate, "%.0f") + " (or use a longer sweep)");
  }
  const size_t earliest = *std::min_element(arrivals.begin(), arrivals.end());
  // May lie before lag 0 (a recording without delay): negative lags wrap to the transform's end.
  const long long start = static_cast<long long>(earliest) - static_cast<long long>(pre);
  const size_t window = std::max<size_t>(64, static_cast<size_t>(std::lround(options.windowSeconds * rate)));
  const size_t fadeOut = window / 4;
  result.startSeconds = static_cast<double>(start + static_cast<long long>(offset)) / rate;
  result.response.sampleRate = rate;
  for (size_t c = 0; c < deconvolved.size(); ++c) {
    const std::vector<double>& h = deconvolved[c];
    const size_t peak = peaks[c];
    double total = 0.0, kept = 0.0;
    for (double value : h) total += value * value;
    std::vector<double> response(window, 0.0);
    for (size_t n = 0; n < window; ++n) {
      double gain = 1.0;
      // Half-window fade-in over the first half of the lead before the earliest peak.
      const size_t fadeIn = pre / 2;
      if (n < fadeIn) gain = 0.5 * (1.0 - std::cos(std::numbers::pi * (static_cast<double>(n) + 0.5) / fadeIn));
      if (n >= window - fadeOut) {
        gain = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(n - (window - fadeOut) + 1) / fadeOut));
      }
      const long long lag = start + static_cast<long long>(n);
      const double value = h[static_cast<size_t>(lag < 0 ? lag + static_cast<long long>(size) : lag)];
      kept += value * value;
      response[n] = gain * value;
    }
    const std::string which = recordingName + ": channel " + std::to_string(c);
    if (!(total > 0.0) || kept / total < kMinimumConcentration) {
      throw Failure(which + " holds no recording of the sweep in " + sweepName + ": deconvolved, only " +
                    NumberText(total > 0.0 ? 100.0 * kept / total : 0.0, "%.0f") +
                    "% of its energy forms an impulse (another sweep, or no sweep, was recorded)");
    }
    ChannelImpulse found;
    found.drift = EstimateDrift(recording.channels[c], parts, static_cast<long long>(arrivals[c]), rate);
    if (found.drift.known && std::fabs(found.drift.ppm) > kDriftNamedPpm && !options.allowDrift) {
      throw Failure(which + " drifts against the sweep by " + NumberText(found.drift.ppm, "%+.1f") +
                    " ppm (by its timing marks): it was recorded on another clock than the sweep was played "
                    "with, which smears the response; play and record through one audio interface (tarvok measure), "
                    "or give --allow-drift to keep it");
    }
    found.peakSeconds = static_cast<double>(offset + peak) / rate;
    found.arrivalSeconds = static_cast<double>(offset + arrivals[c]) / rate;
    const size_t noiseStart = static_cast<size_t>(std::max(0LL, start + static_cast<long long>(window)));
    const size_t noiseEnd = std::min(recording.Frames(), noiseStart + static_cast<size_t>(rate / 2));
    if (noiseEnd > noiseStart + static_cast<size_t>(rate / 50)) {
      double noise = 0.0;
      for (size_t n = noiseStart; n < noiseEnd; ++n) noise += h[n] * h[n];
      noise = std::sqrt(noise / static_cast<double>(noiseEnd - noiseStart));
      found.snrKnown = true;
      found.snrDb = noise > 0.0 ? 20.0 * std::log10(std::fabs(h[peak]) / noise) : 300.0;
    }
    for (int k = 2; k <= 5; ++k) {
      // Product k's response lies rise x ln(k) before the linear one; its peak is searched within
      // half the gap to the next product on either side.
      const double at = static_cast<double>(peak) - rise * std::log(k) * rate;
      const double span = 0.5 * rise * std::log((k + 1.0) / k) * rate;
      double biggest = 0.0;
      for (double n = at - span; n <= at + span; n += 1.0) {
        const long long index = std::llround(n);
        const size_t wrapped = static_cast<size_t>(((index % static_cast<long long>(size)) + static_cast<long long>(size)) %
                                                   static_cast<long long>(size));
        biggest = std::max(biggest, std::fabs(h[wrapped]));
      }
      found.harmonicsDb.push_back(biggest > 0.0 ? 20.0 * std::log10(biggest / std::fabs(h[peak])) : -300.0);
    }
    result.channels.push_back(found);
    result.response.channels.push_back(std::move(response));
  }
  return result;
}

ImpulseResult ExtractImpulse(AudioReader& recording, const AudioColumns& sweep, const std::string& sweepName,
                             const ImpulseOptions& options) {
  if (sweep.channels.empty()) throw Failure(sweepName + ": has no channels");
  if (recording.SampleRate() != sweep.sampleRate) {
    throw Failure(recording.Path() + ": is at " + std::to_string(recording.SampleRate()) + " Hz, the sweep " +
                  sweepName + " at " + std::to_string(sweep.sampleRate) + " Hz");
  }
  const int rate = sweep.sampleRate;
  const std::vector<double>& x = sweep.channels.front();
  RecordingPart part;
  {
    // The inverse as a filter: the sweep file's length of lags before lag 0, a quarter of it after.
    SweepFilter filter;
    filter.lead = x.size();
    const size_t block = PowerOfTwoAtLeast(x.size() + x.size() / 4 + 1);
    RealFft fft(block);
    const SweepInverse inverse = InvertSweep(fft.Forward(x), rate, block);
    const std::vector<double> lags = fft.Inverse(inverse.bins);
    filter.taps.resize(block);
    for (size_t m = 0; m < block; ++m) filter.taps[m] = lags[(m + block - filter.lead) % block];
    // Kept around the response: before it, reach for the fifth harmonic's product, the search for
    // the first sound and the lead of the window; after it, the sweep file's length (the recorded
    // sweep and the timing marks), the window and the noise measured after it.
    const SweepParts parts = FindSweepParts(x, rate);
    const double seconds = static_cast<double>(parts.sweepEnd - parts.sweepStart) / rate;
    const double rise = seconds / std::log(std::max(inverse.toHz / std::max(inverse.fromHz, 1e-3), 1.0 + 1e-9));
    const size_t before = static_cast<size_t>((rise * std::log(6.0) + options.preSeconds + 0.1) * rate);
    const size_t after = x.size() + static_cast<size_t>((options.windowSeconds + 1.0) * rate);
    part = ReadAroundLargestResponse(recording, filter, before + after + x.size(), before, after);
  }
  return ExtractImpulse(part.frames, recording.Path(), sweep, sweepName, options, part.offset);
}

}  // namespace tarvok
