// The 3D stage's target curves as the effect's own curve design sums them (apo/dsp), for the
// tool's reports and pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "apo/dsp/target_curve.h"

namespace tarvok {

// The curve's three buffers, owned here.
struct CurveBuffers {
  std::vector<double> response = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> grid = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> scratch = std::vector<double>(kCurvePointCount, 0.0);
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};
};

// The target curve the synthesis adds at `sampleRate`, in dB, on its 8193 bins from 0 Hz to the
// Nyquist frequency (bin k is k * sampleRate / 16384 Hz).
std::vector<double> TargetCurveDb(int32_t target, uint32_t sampleRate);

}  // namespace tarvok
