// A recording made on another clock than the sweep was played with (a separate recorder) runs a
// little fast or slow against the sweep, and the division by the sweep smears the response over
// frequency. The sweep file carries two short timing marks, one in its lead-in and one in its
// tail: the same sound through the same loudspeaker and room, so in a recording the second lies
// exactly its distance in the sweep file after the first, times 1 + the drift. A single sweep
// cannot tell the drift from the loudspeaker's own delays (a crossover's all-pass alone tilts
// the arrival over frequency as much as 50 ppm does), the marks can.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvok {

// The mark: a 20 ms chirp from a sixteenth to half of the sweep's top frequency, at the sweep's
// level less 6 dB, centred in the lead-in and in the tail when they are long enough.
inline constexpr double kTimingMarkSeconds = 0.02;
inline constexpr double kTimingMarkLeadSeconds = 0.15;  // shortest lead-in that carries a mark
inline constexpr double kTimingMarkTailSeconds = 0.2;  // shortest tail that carries one

// Adds the mark of `toHz` at `start` into `out` with peak `amplitude`, at `rate`.
void AddTimingMark(std::vector<double>& out, size_t start, double rate, double toHz, double amplitude);

// Where the sweep and its marks lie in a sweep file.
struct SweepParts {
  size_t sweepStart = 0, sweepEnd = 0;  // the sweep itself, [start, end)
  bool marked = false;                  // both marks found
  size_t firstMark = 0, secondMark = 0; // their starts
  size_t markLength = 0;
};

// Sound parts apart by at least 50 ms of silence: the longest is the sweep, one before it and one
// after it are the marks.
SweepParts FindSweepParts(const std::vector<double>& sweep, int rate);

// Limit above which a drift is named: it shifts the sweep's end against its start by more than
// the loudspeaker's own delays do.
inline constexpr double kDriftNamedPpm = 50.0;
// Drifts searched for: up to this many ppm either way.
inline constexpr double kDriftSearchedPpm = 2000.0;

struct DriftEstimate {
  bool known = false;  // both marks recorded
  double ppm = 0.0;    // recording samples per sweep sample, less one, in parts per million
  std::string unknownWhy;  // when not known
};

// The drift of `recording` (one channel) whose sweep starts `delay` samples after the sweep
// file's, from the marks of `parts`.
DriftEstimate EstimateDrift(const std::vector<double>& recording, const SweepParts& parts, long long delay, int rate);

}  // namespace tarvok
