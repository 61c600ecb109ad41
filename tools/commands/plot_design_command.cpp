#include "tools/commands/plot_design_command.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/audio/whole_audio.h"
#include "tools/base/tool_error.h"
#include "tools/commands/design_options.h"
#include "tools/measure/correction_design.h"
#include "tools/plot/plot_csv.h"
#include "tools/plot/plot_figure.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {
namespace {

struct DesignPlotLine {
  std::string response;
  std::string target = "flat";
  DesignOptions options;
  std::string picture;
  std::string csv;
};

std::string Decibels(double db) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
  return text;
}

int RunPlotDesign(const DesignPlotLine& line) {
  if (line.picture.empty() && line.csv.empty()) throw UsageError("plot design: give -o PICTURE, --csv FILE or both");
  if (!line.picture.empty()) PictureFormatOf(line.picture);
  DesignOptions options = line.options;
  options.target = ParseTarget(line.target);
  const AudioColumns measured = ReadAudioColumns(line.response);
  const std::vector<uint32_t> rates(std::begin(kFilterRates), std::end(kFilterRates));
  const CorrectionDesign design = DesignCorrection(measured, line.response, options, rates);

  Figure figure;
  figure.title = "correction designed from " + line.response + " at " + std::to_string(measured.sampleRate) +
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
    panel.xMin = curves.hz.front();
    const std::vector<double> lowest(curves.hz.size(), curves.lowestDb), highest(curves.hz.size(), curves.highestDb);
    panel.curves.push_back({"measured", curves.hz, curves.measuredDb, 0, 1, 1.4});
    panel.curves.push_back({"target", curves.hz, curves.targetDb, 1, 2, 1.6});
    panel.curves.push_back({"filter (1024 taps)", curves.hz, curves.filterDb, 2, 1, 1.6});
    panel.curves.push_back({"predicted corrected", curves.hz, curves.correctedDb, 3, 1, 2.4});
    panel.curves.push_back({"filter limits " + Decibels(curves.highestDb) + " / " + Decibels(curves.lowestDb), curves.hz,
                            highest, 4, 3, 1.0});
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
    FitDbRange(all, 6, 24, 60, panel.yMin, panel.yMax);
    panel.legendBottomLeft = true;
    figure.panels.push_back(panel);
    figure.notes.push_back(name + ": " + (bands.empty() ? "within 1 dB of the target over the range" : "not corrected: " + bands));

    tables.push_back({name + " (dB; level matched to the quieter channel, after the filters' level drop of " +
                          Decibels(-design.loweredDb) + ")",
                      {{"frequency_hz", curves.hz},
                       {"measured_db", curves.measuredDb},
                       {"target_db", curves.targetDb},
                       {"filter_db", curves.filterDb},
                       {"corrected_db", curves.correctedDb}}});
  }
  if (design.loweredDb > 0.0) {
    figure.notes.push_back("every filter lowered by " + Decibels(design.loweredDb).substr(1) +
                           (design.loweredForBoost ? " so that no frequency is boosted" : " to keep the limits"));
  }
  figure.notes.push_back(kChainNote);
  tables.push_back(LayoutTable(figure));
  if (!line.csv.empty()) WriteCsv(tables, line.csv);
  if (!line.picture.empty()) DrawFigure(figure, line.picture);
  return 0;
}

}  // namespace

void AddPlotDesignCommand(CLI::App& plot, CommandRun& run) {
  auto design = std::make_shared<DesignPlotLine>();
  CLI::App* command = plot.add_subcommand("design", "The correction `tarvok design` makes of a measurement, per channel");
  command->footer("Per channel of IR, 1/6-octave smoothed (as the design smooths): the measured response, the\n"
                  "target, the 1024-tap filter and the predicted corrected response, with the filter's limits\n"
                  "and every band not corrected within 1 dB shaded. Takes the options of `tarvok design`.");
  command->add_option("IR", design->response, "Measured impulse responses (one channel per loudspeaker)")->required();
  AddDesignOptions(command, design->options, design->target);
  command->add_option("-o,--output", design->picture, "Picture to write: .png, .svg or .pdf");
  command->add_option("--csv", design->csv, "Write the plotted curves as CSV");
  command->callback([design, &run] { run = [design] { return RunPlotDesign(*design); }; });
}

}  // namespace tarvok
