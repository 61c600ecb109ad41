// tarvok plot targets: the 3D stage's five target curves at a rate, on the curve design's own grid,
// and their bands.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/plot/plot_output.h"

namespace tarvok {

inline constexpr int kCurveGridSize = 16384;  // the target curve's grid: k * rate / 16384 Hz

struct TargetsPlotRequest {
  uint32_t rate = kDefaultPlotRate;  // of the curve design
  PlotOutput output;
};

// Throws UsageError (a bad rate or output) before any work, Failure when an output cannot be written.
void PlotTargets(const TargetsPlotRequest& request);

// Grid points of the curve design, about `perOctave` per octave from 10 Hz to Nyquist: the
// picture and the CSV show the design's own values, not an interpolation.
std::vector<int> CurveGridIndices(uint32_t rate, int perOctave);

}  // namespace tarvok
