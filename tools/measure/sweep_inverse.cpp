#include "tools/measure/sweep_inverse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvok {
namespace {

// The band of an exponential sweep: where its power density times frequency (flat for such a
// sweep) is within 10 dB of its median.
void SweepBand(const std::vector<std::complex<double>>& spectrum, double binHz, double* from, double* to) {
  std::vector<double> weighted(spectrum.size());
  for (size_t k = 0; k < spectrum.size(); ++k) weighted[k] = std::norm(spectrum[k]) * static_cast<double>(k);
  const double top = *std::max_element(weighted.begin(), weighted.end());
  std::vector<double> strong;
  for (double value : weighted) {
    if (value > top * 1e-3) strong.push_back(value);
  }
  std::nth_element(strong.begin(), strong.begin() + static_cast<std::ptrdiff_t>(strong.size() / 2), strong.end());
  const double threshold = strong[strong.size() / 2] * 0.1;
  size_t first = 1, last = spectrum.size() - 1;
  while (first < last && weighted[first] < threshold) ++first;
  while (last > first && weighted[last] < threshold) --last;
  *from = static_cast<double>(first) * binHz;
  *to = static_cast<double>(last) * binHz;
}

// 1 inside [from, to], falling to 0 over a sixth of an octave outside, by a raised cosine in log frequency.
double BandWeight(double f, double from, double to) {
  constexpr double kEdge = 1.0 / 6.0;
  if (f <= 0.0) return 0.0;
  double octaves = 0.0;
  if (f < from) octaves = std::log2(from / f);
  if (f > to) octaves = std::log2(f / to);
  if (octaves >= kEdge) return 0.0;
  return 0.5 * (1.0 + std::cos(std::numbers::pi * octaves / kEdge));
}

}  // namespace

SweepInverse InvertSweep(const std::vector<std::complex<double>>& sweepSpectrum, int rate, size_t size) {
  SweepInverse inverse;
  const double binHz = static_cast<double>(rate) / static_cast<double>(size);
  SweepBand(sweepSpectrum, binHz, &inverse.fromHz, &inverse.toHz);
  double strongest = 0.0;
  for (const auto& bin : sweepSpectrum) strongest = std::max(strongest, std::norm(bin));
  inverse.bins.resize(sweepSpectrum.size());
  for (size_t k = 0; k < sweepSpectrum.size(); ++k) {
    const double weight = BandWeight(static_cast<double>(k) * binHz, inverse.fromHz, inverse.toHz);
    const double floor = strongest * (1e-7 + (1.0 - weight));
    inverse.bins[k] = weight * std::conj(sweepSpectrum[k]) / (std::norm(sweepSpectrum[k]) + floor) /
                      static_cast<double>(size);
  }
  return inverse;
}

}  // namespace tarvok
