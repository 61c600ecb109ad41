// The division by the sweep, as a filter: the band an exponential sweep covers, and its
// regularised inverse spectrum (a floor 70 dB under its strongest bin inside the band only keeps
// the division finite; outside, the floor dominates and the result fades to nothing over a sixth
// of an octave). Multiplying a recording's spectrum by it gives the loudspeaker's response.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace tarvok {

struct SweepInverse {
  double fromHz = 0.0, toHz = 0.0;          // the band found in the sweep
  std::vector<std::complex<double>> bins;   // size / 2 + 1, scaled by 1 / size
};

// `sweepSpectrum`: the sweep's size-point transform (size / 2 + 1 bins) at `rate`.
SweepInverse InvertSweep(const std::vector<std::complex<double>>& sweepSpectrum, int rate, size_t size);

}  // namespace tarvok
