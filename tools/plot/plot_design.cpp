/*
 * Turns a measurement into a correction design and shows it as one panel and one CSV table per
 * channel, both filled from the same curves. The outputs and the target are checked before the
 * measurement is read, so a wrong argument fails early. The channel loop collects panels, notes
 * and tables; nothing is written until it has ended and the figure's layout has been added as a
 * last table.
 */
#include "tools/plot/plot_design.h"

#include <cstdio>
#include <vector>

#include "tools/audio/whole_audio.h"
#include "tools/base/tool_error.h"
#include "tools/plot/plot_csv.h"
#include "tools/plot/plot_figure.h"
#include "tools/plot/plot_values.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {

void PlotDesign(const DesignPlotRequest& request) {
  if (request.picture.empty() && request.csv.empty()) throw UsageError("plot design: give -o PICTURE, --csv FILE or both");
  // Called for its exception alone: the format is dropped here, and DrawFigure works it out again.
  if (!request.picture.empty()) PictureFormatOf(request.picture);
  DesignOptions options = request.options;
  options.target = ParseTarget(request.target);
  const AudioColumns measured = ReadAudioColumns(request.response);
  const std::vector<uint32_t> rates(std::begin(kFilterRates), std::end(kFilterRates));
  const CorrectionDesign design = DesignCorrection(measured, request.response, options, rates);

  Figure figure;
  figure.title = "correction designed from " + request.response + " at " + std::to_string(measured.sampleRate) +
                 " Hz (1/" + std::to_string(static_cast<int>(options.smoothingFraction)) + "-octave smoothed)";
  figure.rows = static_cast<int>(design.channels.size());
  figure.heightPixels = 200 + 500 * figure.rows;
  std::vector<CsvTable> tables;
  for (size_t c = 0; c < design.channels.size(); ++c) {
    const ChannelCorrection& channel = design.channels[c];
    const DesignCurves& curves = channel.curves;
    const std::string name = "channel " + std::to_string(c);
    Panel panel = FrequencyPanel(name + " of the measurement (preset channel " + std::to_string(c) + ")", "level (dB)",
                                 curves.hz.back());
    // FrequencyPanel starts the axis at kLowestHz; the design's first frequency replaces it, so
    // the frame and the shading begin where the curves do.
    panel.xMin = curves.hz.front();
    const std::vector<double> lowest(curves.hz.size(), curves.lowestDb), highest(curves.hz.size(), curves.highestDb);
    panel.curves.push_back({"measured", curves.hz, curves.measuredDb, 0, 1, 1.4});
    panel.curves.push_back({"target", curves.hz, curves.targetDb, 1, 2, 1.6});
    panel.curves.push_back({"filter (1024 taps)", curves.hz, curves.filterDb, 2, 1, 1.6});
    panel.curves.push_back({"predicted corrected", curves.hz, curves.correctedDb, 3, 1, 2.4});
    panel.curves.push_back({"filter limits " + DbText(curves.highestDb) + " / " + DbText(curves.lowestDb), curves.hz,
                            highest, 4, 3, 1.0});
    // The empty label keeps this line out of the legend, where the upper limit's entry already
    // names both; the two share colour 4 and style 3.
    panel.curves.push_back({"", curves.hz, lowest, 4, 3, 1.0});
    // The range the design corrects is left clear; beyond it, and in every band that stays more
    // than 1 dB from the target, the shading says "not corrected".
    panel.spans.push_back({curves.hz.front(), curves.fromHz});
    panel.spans.push_back({curves.toHz, curves.hz.back()});
    std::string bands;
    for (const Shortfall& band : channel.shortfalls) {
      panel.spans.push_back({band.fromHz, band.toHz});
      char text[96];
      std::snprintf(text, sizeof(text), "%s%.0f-%.0f Hz (%+.1f dB)", bands.empty() ? "" : ", ", band.fromHz, band.toHz,
                    band.leftDb);
      bands += text;
    }
    panel.spanLabel = "not corrected within 1 dB";
    std::vector<const std::vector<double>*> all = {&curves.measuredDb, &curves.targetDb, &curves.filterDb,
                                                   &curves.correctedDb, &lowest, &highest};
    // Steps of 6 dB and a span from 24 to 60 dB. Data from -70 to 5 dB is rounded outwards to -72
    // and 12; that is 84 dB, so the top stays and the bottom rises to -48.
    FitDbRange(all, 6, 24, 60, panel.yMin, panel.yMax);
    panel.legendBottomLeft = true;
    figure.panels.push_back(panel);
    figure.notes.push_back(name + ": " + (bands.empty() ? "within 1 dB of the target over the range" : "not corrected: " + bands));

    tables.push_back({name + " (dB; level matched to the quieter channel, after the filters' level drop of " +
                          DbText(-design.loweredDb) + ")",
                      {{"frequency_hz", curves.hz},
                       {"measured_db", curves.measuredDb},
                       {"target_db", curves.targetDb},
                       {"filter_db", curves.filterDb},
                       {"corrected_db", curves.correctedDb}}});
  }
  if (design.loweredDb > 0.0) {
    figure.notes.push_back("every filter lowered by " + DbText(design.loweredDb).substr(1) +
                           (design.loweredForBoost ? " so that no frequency is boosted" : " to keep the limits"));
  }
  figure.notes.push_back(kChainNote);
  // Must follow the last panel and note: the number of wrapped note lines sets the height left for
  // the frames, which this table records.
  tables.push_back(LayoutTable(figure));
  // The CSV goes first, so it is already written if drawing the picture fails.
  if (!request.csv.empty()) WriteCsv(tables, request.csv);
  if (!request.picture.empty()) DrawFigure(figure, request.picture);
}

}  // namespace tarvok
