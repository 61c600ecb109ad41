#include "tools/plot/channel_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/preset/filter_taps.h"

namespace tarvok {

ChannelPanels StartChannelPanels(const std::string& title, double nyquist) {
  ChannelPanels p;
  p.magnitude = FrequencyPanel(title, "magnitude (dB)", nyquist);
  p.delay = p.magnitude;
  // Corrections stay near 0 dB at low frequencies and fall away above: the bottom left is free.
  p.magnitude.legendBottomLeft = true;
  p.delay.title = "group delay";
  p.delay.yLabel = "group delay (ms)";
  p.impulse.title = "impulse response (1.0 = unity gain)";
  p.impulse.xLabel = "tap";
  p.impulse.yLabel = "amplitude";
  p.impulse.xMin = 0;
  p.impulse.xMax = kPresetFilterTaps - 1;
  return p;
}

void FinishChannelPanels(ChannelPanels& p) {
  FitDbRange(p.magnitudes, 6, 12, 72, p.magnitude.yMin, p.magnitude.yMax);
  FitLinearRange(p.delays, p.delay.yMin, p.delay.yMax);
  // Group delay near a deep notch runs far off; keep the axis to what the panel can show.
  const double span = p.delay.yMax - p.delay.yMin;
  if (span > 200) p.delay.yMin = p.delay.yMax - 200;
  FitLinearRange(p.taps, p.impulse.yMin, p.impulse.yMax);
  // The taps where the energy is: from where the first 0.1 % of any response's energy has
  // arrived to where 99.9 % of each has, with a quarter of that on either side, so that a short
  // or a late response is not a spike at one edge. The title says what part of the taps is shown.
  size_t first = kPresetFilterTaps, last = 0;
  for (const std::vector<double>* taps : p.taps) {
    double energy = 0, sum = 0;
    for (double v : *taps) energy += v * v;
    if (!(energy > 0)) continue;
    for (size_t i = 0; i < taps->size() && sum < energy * 0.999; ++i) {
      sum += (*taps)[i] * (*taps)[i];
      if (sum >= energy * 0.001) first = std::min(first, i);
      last = std::max(last, i);
    }
  }
  if (first > last) first = 0;
  const double margin = std::max(8.0, (last - first + 1) * 0.25);
  p.impulse.xMin = std::max(0.0, std::floor((first - margin) / 16) * 16);
  p.impulse.xMax = std::min<double>(kPresetFilterTaps - 1, std::max(p.impulse.xMin + 32, std::ceil((last + 1 + margin) / 16) * 16));
  if (p.impulse.xMin > 0 || p.impulse.xMax < kPresetFilterTaps - 1) {
    char shown[96];
    std::snprintf(shown, sizeof(shown), " (taps %.0f-%.0f of %d shown)", p.impulse.xMin, p.impulse.xMax, kPresetFilterTaps);
    p.impulse.title += shown;
  }
  p.delay.legend = p.magnitude.legend;
  if (p.magnitude.curves.empty()) p.delay.note = p.impulse.note = p.magnitude.note;
}

}  // namespace tarvok
