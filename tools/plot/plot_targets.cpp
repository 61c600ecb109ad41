/*
 * Samples each target's curve at chosen grid indices and feeds the same values to the picture and
 * the CSV tables. PlotTargets checks the request first, then picks the indices once, so that the
 * curves share one frequency column. Each target adds a CSV column, a curve, a row per band and a
 * note built with BandText. The y range is fitted once the last curve is in, and WritePlotOutput
 * then gets the finished figure and both tables.
 */
#include "tools/plot/plot_targets.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "apo/dsp/target_curve.h"
#include "tools/base/tool_error.h"
#include "tools/measure/target_curve_levels.h"
#include "tools/plot/plot_values.h"

namespace tarvok {
namespace {

constexpr int kTargetPointsPerOctave = 48;

const char* BandTypeName(uint32_t type) {
  switch (type) {
    case Peak: return "peak";
    case LowShelf: return "low shelf";
    case HighShelf: return "high shelf";
    case LowPass: return "low pass";
    case HighPass: return "high pass";
  }
  return "unknown";
}

std::string BandText(const TargetBand& band) {
  std::string text = BandTypeName(band.type);
  // Only these types show a gain: a 3 dB peak at 1000 Hz reads "peak +3.0 dB at 1 kHz (width
  // 0.5)", a low pass just "low pass at 12 kHz".
  if (band.type == Peak || band.type == LowShelf || band.type == HighShelf) text += " " + DbText(band.gainDb);
  text += " at " + HzText(band.frequencyHz);
  if (band.type == Peak) {
    char width[32];
    std::snprintf(width, sizeof(width), " (width %g)", band.width);
    text += width;
  }
  return text;
}

}  // namespace

std::vector<int> CurveGridIndices(uint32_t rate, int perOctave) {
  std::vector<int> indices;
  for (double f : LogFrequencies(kLowestHz, rate / 2.0, perOctave)) {
    // Rounded up, so that no point lies below 10 Hz.
    const int i = static_cast<int>(std::ceil(f * kCurveGridSize / rate - 1e-9));
    // At 48000 Hz, 10 Hz falls at index 3.41 and becomes 4 (11.72 Hz); the next few frequencies
    // also give 4 and are dropped. Comparing with the last index alone is enough only while the
    // frequencies ascend.
    if (i >= 1 && i <= kCurveGridSize / 2 && (indices.empty() || indices.back() != i)) indices.push_back(i);
  }
  return indices;
}

void PlotTargets(const TargetsPlotRequest& request) {
  Figure figure;
  CheckPlotOutput(request.output, "plot targets", figure);
  CheckPlotRate(request.rate);
  const std::vector<int> indices = CurveGridIndices(request.rate, kTargetPointsPerOctave);
  std::vector<double> frequencies;
  // 0x1p-14 is 1/16384, so it has to change together with kCurveGridSize.
  for (int i : indices) frequencies.push_back(i * (request.rate * 0x1p-14));

  CsvTable curves{"target curves at " + std::to_string(request.rate) + " Hz", {{"frequency_hz", frequencies}}};
  CsvTable bands{"bands (type: 0 peak, 1 low shelf, 2 high shelf, 3 low pass, 4 high pass)",
                 {{"target", {}}, {"band", {}}, {"enabled", {}}, {"type", {}}, {"gain_db", {}}, {"frequency_hz", {}},
                  {"width", {}}}};
  Panel panel = FrequencyPanel("the 3D stage's target curves, added to the correction filters' magnitude", "gain (dB)",
                               request.rate / 2.0);
  std::vector<const std::vector<double>*> all;
  for (int32_t target = 0; target < kTargetCount; ++target) {
    const std::vector<double> curve = TargetCurveDb(target, request.rate);
    std::vector<double> values;
    for (int i : indices) values.push_back(curve[static_cast<size_t>(i)]);
    curves.columns.push_back({"target " + std::to_string(target) + " dB", values});
    panel.curves.push_back({"target " + std::to_string(target), frequencies, values, target, 1 + target % 5, 1.8});
    std::string text;
    int enabled = 0;
    for (int32_t b = 0; b < kTargetBandCount; ++b) {
      const TargetBand& band = kTargetTable[target][b];
      // Same order as the columns of `bands`. A disabled band gets its row too, but stays out of
      // the note and its count.
      const double row[] = {static_cast<double>(target), static_cast<double>(b), band.enabled ? 1.0 : 0.0,
                            static_cast<double>(band.type), band.gainDb, band.frequencyHz, band.width};
      for (size_t k = 0; k < bands.columns.size(); ++k) bands.columns[k].values.push_back(row[k]);
      if (!band.enabled) continue;
      ++enabled;
      text += (text.empty() ? "" : ", ") + BandText(band);
    }
    figure.notes.push_back("target " + std::to_string(target) + " (" + std::to_string(enabled) + " bands): " + text);
  }
  // Pointers are taken only after the loop: push_back on panel.curves may reallocate and leave
  // earlier ones dangling.
  for (const Curve& curve : panel.curves) all.push_back(&curve.y);
  // Steps of 6 dB: values from -3 to +7 dB give an axis from -6 to +12.
  FitDbRange(all, 6, 12, 72, panel.yMin, panel.yMax);
  panel.legendBottomLeft = true;  // the curves part at high frequencies and meet at 0 dB below
  figure.notes.push_back(std::string(kChainNote) + " With the 3D stage on, the chosen target curve is merged into "
                         "the filters by minimum-phase resynthesis.");
  figure.title = "target curves 0 to 4 at " + std::to_string(request.rate) + " Hz";
  figure.panels = {panel};
  if (request.output.size.empty()) {
    figure.widthPixels = 1500;
    figure.heightPixels = 800;
  }
  WritePlotOutput(request.output, figure, {curves, bands});
}

}  // namespace tarvok
