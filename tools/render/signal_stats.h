// Peak and RMS level of a stream of samples, over all channels. NaN and infinite samples are left
// out (SampleScan counts them): one of them would make every level NaN, which reads as silence.
#pragma once

#include <cmath>
#include <cstdint>

namespace tarvok {

class SignalStats {
 public:
  void Add(const float* samples, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const double value = samples[i];
      if (!std::isfinite(value)) continue;
      ++finite;
      const double magnitude = std::fabs(value);
      if (magnitude > peak) peak = magnitude;
      sumOfSquares += value * value;
    }
  }

  double Peak() const { return peak; }
  double Rms() const { return finite == 0 ? 0.0 : std::sqrt(sumOfSquares / static_cast<double>(finite)); }
  // Levels in dB relative to full scale; -inf for silence.
  double PeakDb() const { return 20.0 * std::log10(Peak()); }
  double RmsDb() const { return 20.0 * std::log10(Rms()); }

 private:
  double peak = 0.0;          // largest magnitude seen
  double sumOfSquares = 0.0;  // of every sample seen
  int64_t finite = 0;         // finite samples seen
};

}  // namespace tarvok
