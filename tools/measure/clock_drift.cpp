/*
 * Estimates how far the playing and the recording clock drift apart, from two equal marks placed
 * before and after a sweep. AddTimingMark writes a mark, FindSweepParts finds the marks and the
 * sweep again by the silence between them, and EstimateDrift cuts both marks out of the recording
 * and correlates them. The shift between them, divided by their distance, is the drift. Positions
 * and lags are in samples.
 */
#include "tools/measure/clock_drift.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "tools/audio/real_fft.h"

namespace tarvok {
namespace {

// Silence between the sweep and a mark; shorter gaps (the sweep's zero crossings) join.
constexpr double kPartGapSeconds = 0.05;
// How much of the room's response after each mark is compared.
constexpr double kComparedSeconds = 0.1;

}  // namespace

void AddTimingMark(std::vector<double>& out, size_t start, double rate, double toHz, double amplitude) {
  const size_t length = static_cast<size_t>(std::lround(kTimingMarkSeconds * rate));
  // The mark's frequency rises linearly over three octaves: with toHz 16000 it runs from 1000 to
  // 8000 Hz. The phase below is the integral of that frequency, hence the factor 0.5 on the
  // squared term.
  const double from = toHz / 16.0, to = toHz / 2.0;
  for (size_t n = 0; n < length && start + n < out.size(); ++n) {
    const double t = static_cast<double>(n) / rate;
    const double phase = 2.0 * std::numbers::pi * (from * t + 0.5 * (to - from) / kTimingMarkSeconds * t * t);
    // The half-sample offset makes the window symmetric, with no sample exactly zero.
    const double window = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (static_cast<double>(n) + 0.5) / length));
    out[start + n] += amplitude * window * std::sin(phase);
  }
}

SweepParts FindSweepParts(const std::vector<double>& sweep, int rate) {
  double peak = 0.0;
  for (double value : sweep) peak = std::max(peak, std::fabs(value));
  const size_t gap = static_cast<size_t>(kPartGapSeconds * rate);
  struct Part {
    size_t start, end;
  };
  std::vector<Part> parts;
  for (size_t n = 0; n < sweep.size(); ++n) {
    // Written as a negated "greater than", so an all-zero sweep (peak 0) yields no parts.
    if (!(std::fabs(sweep[n]) > peak * 1e-3)) continue;
    // `end` is one past the last loud sample. At 48000 Hz the gap is 2400: that many quiet samples
    // still join, 2401 begin a new part.
    if (parts.empty() || n > parts.back().end + gap) {
      parts.push_back({n, n + 1});
    } else {
      parts.back().end = n + 1;
    }
  }
  SweepParts found;
  if (parts.empty()) return found;
  const auto longest = std::max_element(parts.begin(), parts.end(),
                                        [](const Part& a, const Part& b) { return a.end - a.start < b.end - b.start; });
  found.sweepStart = longest->start;
  found.sweepEnd = longest->end;
  const size_t index = static_cast<size_t>(longest - parts.begin());
  // Only mark, sweep, mark counts as marked; otherwise the longest part is still returned as the
  // sweep.
  if (parts.size() == 3 && index == 1) {
    const size_t first = parts[0].end - parts[0].start, second = parts[2].end - parts[2].start;
    // The two must be the same mark (one length, within the silent samples at its ends).
    if (first + 4 >= second && second + 4 >= first) {
      found.marked = true;
      found.firstMark = parts[0].start;
      found.secondMark = parts[2].start;
      found.markLength = std::max(first, second);
    }
  }
  return found;
}

DriftEstimate EstimateDrift(const std::vector<double>& recording, const SweepParts& parts, long long delay, int rate) {
  DriftEstimate estimate;
  if (!parts.marked) {
    estimate.unknownWhy = "the sweep file has no timing marks (made by an older tarvok, or with --lead under 0.15 s "
                          "or --tail under 0.2 s)";
    return estimate;
  }
  const double distance = static_cast<double>(parts.secondMark - parts.firstMark);
  // At a distance of 480000 samples, each 100 ppm of range adds 48 samples; the 8 extra keep the
  // search usable at short distances.
  const long long search = static_cast<long long>(std::ceil(distance * kDriftSearchedPpm * 1e-6)) + 8;
  const long long length = static_cast<long long>(parts.markLength) + static_cast<long long>(kComparedSeconds * rate);
  // Each segment reaches `search` either side of where its mark lies without drift.
  auto segment = [&](size_t mark, std::vector<double>* out) {
    const long long from = static_cast<long long>(mark) + delay - search;
    const long long to = static_cast<long long>(mark) + delay + length + search;
    // A segment that does not fit is refused, not shortened: both need the same length and offset
    // for lag 0 to mean no drift.
    if (from < 0 || to > static_cast<long long>(recording.size())) return false;
    out->assign(recording.begin() + from, recording.begin() + to);
    return true;
  };
  std::vector<double> first, second;
  if (!segment(parts.firstMark, &first)) {
    estimate.unknownWhy = "the recording starts after the sweep file's first timing mark";
    return estimate;
  }
  if (!segment(parts.secondMark, &second)) {
    estimate.unknownWhy = "the recording ends before the room's response to the sweep file's second timing mark";
    return estimate;
  }
  // Cross-correlation of the two by FFT: lag k compares second[n + k] with first[n].
  const size_t size = PowerOfTwoAtLeast(2 * first.size());
  RealFft fft(size);
  std::vector<std::complex<double>> a = fft.Forward(first);
  const std::vector<std::complex<double>> b = fft.Forward(second);
  for (size_t k = 0; k < a.size(); ++k) a[k] = b[k] * std::conj(a[k]);
  const std::vector<double> correlation = fft.Inverse(a);
  // Negative lags lie at the end of the array: with size 65536, lag -3 is at 65533.
  auto at = [&](long long lag) { return correlation[static_cast<size_t>(lag < 0 ? lag + static_cast<long long>(size) : lag)]; };
  long long best = 0;
  // Both outermost lags are left out, so the peak has a neighbour within the range on either side.
  for (long long lag = -search + 1; lag < search; ++lag) {
    if (at(lag) > at(best)) best = lag;
  }
  const double left = at(best - 1), middle = at(best), right = at(best + 1);
  const double curvature = left - 2.0 * middle + right;
  // A parabola through three points places the peak between samples: 0.8, 1.0, 0.9 give a
  // curvature of -0.3 and a shift of +0.17. Without a true peak the whole lag stands.
  const double lag = static_cast<double>(best) + (curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0);
  estimate.known = true;
  // A positive result means the second mark came late: 4.8 samples over 480000 are 10 ppm.
  estimate.ppm = 1e6 * lag / distance;
  return estimate;
}

}  // namespace tarvok
