/*
 * Reads the machine's state through a session and a stage report, and decides from it for each of
 * two channels whether a filter is convolved or the sound passes through. A convolved filter's
 * measured and loaded taps are both evaluated on one frequency grid, and the results feed the
 * channel's three panels as well as the shared response and taps tables. A channel that passes
 * through gets a note in its magnitude panel instead. The panels are put into the figure only
 * after both channels are done, and WritePlotOutput comes last.
 */
#include "tools/plot/plot_effect.h"

#include <cmath>
#include <vector>

#include "apo/settings/preset.h"
#include "platform/com.h"
#include "tools/machine/machine_session.h"
#include "tools/machine/stage_report.h"
#include "tools/measure/target_curve_levels.h"
#include "tools/plot/channel_panels.h"
#include "tools/plot/loaded_filter.h"
#include "tools/plot/plot_targets.h"
#include "tools/plot/plot_values.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

// From 10 Hz to 24000 Hz is about 11.2 octaves, so a 48000 Hz stream gets roughly 540 frequencies.
constexpr int kResponsePointsPerOctave = 48;

}  // namespace

void PlotEffect(const EffectPlotRequest& request) {
  Figure figure;
  CheckPlotOutput(request.output, "plot effect", figure);
  CheckPlotRate(request.rate);
  const MachineSession machine(MachineRequest{request.registry, request.endpoint, "", false});
  const WideString& endpoint = machine.Endpoint();
  const StageReport stages = ReportStages(endpoint, request.rate, 2);
  // Without an installed preset the effect keeps the empty one it starts with: unit master gain.
  const Preset& preset = *stages.preset;
  // The 3D switch resynthesises the filters with the target curve.
  const bool threeD = !stages.Bypassed() && stages.plan.resynthesised;
  const int32_t target = stages.plan.soundTarget;
  // An invalid preset counts with unit gain, and its own MasterGain is not asked for.
  const double masterGain = preset.invalid ? 1.0 : preset.MasterGain();

  const std::vector<double> frequencies = LogFrequencies(kLowestHz, request.rate / 2.0, kResponsePointsPerOctave);
  CsvTable response{"frequency response at " + std::to_string(request.rate) + " Hz", {{"frequency_hz", frequencies}}};
  CsvTable taps{"taps loaded into the convolver (1.0 = unity gain)", {{"tap", TapIndices(kPresetFilterTaps)}}};

  // The target curve on its grid, shown with the filters it reshapes.
  std::vector<double> curveFrequencies, curveValues;
  if (threeD) {
    const std::vector<double> curve = TargetCurveDb(target, request.rate);
    for (int i : CurveGridIndices(request.rate, kResponsePointsPerOctave)) {
      // Index i of the curve lies at i * rate / 16384: at 48000 Hz the spacing is about 2.93 Hz
      // and index 1024 is 3000 Hz.
      curveFrequencies.push_back(i * (request.rate * 0x1p-14));
      curveValues.push_back(curve[static_cast<size_t>(i)]);
    }
  }

  std::vector<ChannelPanels> columns;
  for (int channel = 0; channel < 2; ++channel) {
    LoadedFilter filter;
    // Bypass is tested before the preset, so when both cases apply the title gives the reason for
    // the bypass.
    if (stages.Bypassed()) {
      filter.text = "passes through: the effect is bypassed (" + stages.BypassReason() + ")";
    } else if (!stages.PresetFound()) {
      filter.text = "passes through: no preset installed";
    } else {
      filter = FilterTheEffectLoads(preset, channel, request.rate, threeD, target);
    }
    ChannelPanels panels = StartChannelPanels("channel " + std::to_string(channel) + ": " + filter.text, request.rate / 2.0);
    const std::string name = "channel " + std::to_string(channel);
    if (filter.convolved) {
      const double rate = request.rate;
      const FirResponse measured = EvaluateFir(filter.measured, rate, frequencies);
      const FirResponse loaded = EvaluateFir(filter.loaded, rate, frequencies);
      // The gains are multiplied as factors and then added to the curve in dB: a channel gain of
      // 0.5 and a master gain of 0.5 make 0.25, which lowers the curve by 12.04 dB.
      const double totalGain = filter.channelGain * masterGain;
      const std::vector<double> total = Offset(loaded.magnitudeDb, 20 * std::log10(totalGain));
      const std::string loadedName = filter.synthesised ? "resynthesised" : "loaded";
      response.columns.push_back({name + " measured magnitude dB", measured.magnitudeDb});
      response.columns.push_back({name + " " + loadedName + " magnitude dB", loaded.magnitudeDb});
      response.columns.push_back({name + " total with gains dB", total});
      response.columns.push_back({name + " measured group delay samples", measured.groupDelaySamples});
      response.columns.push_back({name + " " + loadedName + " group delay samples", loaded.groupDelaySamples});
      taps.columns.push_back({name + " measured", filter.measured});
      taps.columns.push_back({name + " loaded", filter.loaded});

      panels.magnitude.curves.push_back({"measured", frequencies, measured.magnitudeDb, 7, 1, 1.4});
      // Without resynthesis the panel shows only the measured curve and the total; the loaded
      // magnitude then appears in the CSV table alone.
      if (filter.synthesised) {
        panels.magnitude.curves.push_back({"resynthesised (loaded)", frequencies, loaded.magnitudeDb, 1, 1, 1.8});
        panels.magnitude.curves.push_back({"target " + (target >= 0 ? std::to_string(target) : std::string("none (flat)")),
                                           curveFrequencies, curveValues, 5, 3, 1.4});
      }
      panels.magnitude.curves.push_back({"total with gains (" + GainDbText(totalGain) + ")", frequencies, total, 2, 2, 1.6});
      // The factor 1000 / rate turns samples into milliseconds (48 samples at 48000 Hz are 1 ms).
      // The CSV columns above keep samples.
      panels.delay.curves.push_back({"measured", frequencies, Scaled(measured.groupDelaySamples, 1000 / rate), 7, 1, 1.4});
      panels.delay.curves.push_back({filter.synthesised ? "resynthesised" : "loaded", frequencies,
                                     Scaled(loaded.groupDelaySamples, 1000 / rate), 1, filter.synthesised ? 1 : 2, 1.8});
      panels.impulse.curves.push_back({"measured", TapIndices(filter.measured.size()), filter.measured, 7, 1, 1.2});
      panels.impulse.curves.push_back({filter.synthesised ? "resynthesised" : "loaded", TapIndices(filter.loaded.size()),
                                       filter.loaded, 1, 1, 1.2});
      panels.magnitude.title += "; channel " + GainDbText(filter.channelGain) + ", master " + GainDbText(masterGain);
    } else {
      panels.magnitude.note = filter.text;
    }
    // These pointers lead into the curves of this very `panels` object. They are taken after the
    // last curve is added, because a growing vector would move its curves and leave them dangling.
    // FinishChannelPanels has to run before the copy below: the copy's pointers still lead to this
    // iteration's object and must not be followed once it is gone.
    for (const Curve& curve : panels.magnitude.curves) panels.magnitudes.push_back(&curve.y);
    for (const Curve& curve : panels.delay.curves) panels.delays.push_back(&curve.y);
    for (const Curve& curve : panels.impulse.curves) panels.taps.push_back(&curve.y);
    FinishChannelPanels(panels);
    columns.push_back(panels);
  }
  std::vector<CsvTable> tables = {response, taps};
  if (threeD) tables.push_back({"target curve " + std::to_string(target) + " (dB)",
                                {{"frequency_hz", curveFrequencies}, {"target dB", curveValues}}});

  figure.title = "what the effect loads at " + std::to_string(request.rate) + " Hz on " + machine.Name();
  figure.columns = 2;
  figure.rows = 3;
  // The default size for the two by three grid applies only when the request names none.
  if (request.output.size.empty()) {
    figure.widthPixels = 1400;
    figure.heightPixels = 1050;
  }
  // Panels fill the page row by row, panel i going to column i % 2 and row i / 2. One loop per
  // kind therefore puts the channels side by side: panel 3 is channel 1's delay, in the right
  // column of the middle row.
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.magnitude);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.delay);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.impulse);
  figure.notes.push_back("stages: " + stages.Text() + "; preset: " + stages.presetWhere);
  figure.notes.push_back(std::string(kChainNote) +
                         " The total is the loaded filter times the channel and master gains; the crossfeed and the "
                         "automatic volume before it are not included.");
  WritePlotOutput(request.output, figure, tables);
}

}  // namespace tarvok
