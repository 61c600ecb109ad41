/*
 * Turns a preset file into a page with one column per shown channel: magnitude on top, group delay
 * below it and impulse response at the bottom. The output options are checked first, then the file
 * is parsed and the wanted channels and rates are resolved, so those usage errors come before any
 * output. EvaluatePresetFilters supplies the responses on one shared frequency grid, and a single
 * loop feeds them both to the panels and to the CSV tables.
 */
#include "tools/plot/plot_preset.h"

#include <algorithm>
#include <set>

#include "apo/settings/preset.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/plot/channel_panels.h"
#include "tools/plot/plot_values.h"
#include "tools/plot/preset_responses.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_report.h"

namespace tarvok {

// The record pointers gathered here refer to data held by `preset`, so it has to live as long as
// they are used. Entry c of `evaluated.channels` belongs to entry c of `shown`; reordering or
// filtering one without the other would mix up the channels.
void PlotPreset(const PresetPlotRequest& request) {
  Figure figure;
  CheckPlotOutput(request.output, "plot preset", figure);
  const std::string content = ReadWholeFile(request.file);
  const std::vector<unsigned char> bytes(content.begin(), content.end());
  const Preset preset = ParsePresetOrFail(bytes, request.file);

  // Channels in stored order; the first record of a channel is the one the effect uses.
  const std::vector<const ChannelPreset*> records = ChannelRecords(preset);
  std::string present;
  for (const ChannelPreset* record : records) present += (present.empty() ? "" : ", ") + std::to_string(record->channel);
  if (records.empty()) throw UsageError(request.file + ": the preset has no channels to plot");
  std::vector<const ChannelPreset*> shown;
  for (int channel : request.channels) {
    if (preset.FindChannel(channel) == nullptr) {
      throw UsageError("--channel " + std::to_string(channel) + ": " + request.file + " has no channel " +
                       std::to_string(channel) + " (it has " + present + ")");
    }
    shown.push_back(preset.FindChannel(channel));
  }
  // Without --channel every record is shown; otherwise the columns follow the order of the
  // request.
  if (shown.empty()) shown = records;

  // The usable filters of each shown channel, restricted to --rate.
  const PresetResponses evaluated = EvaluatePresetFilters(preset, shown, request.rate);
  bool anyAtRate = false;
  std::string rates;             // every usable rate of the shown channels, for messages and the title
  std::set<uint32_t> ratesListed;
  for (size_t c = 0; c < shown.size(); ++c) {
    // UsableFilters is not given --rate, so the list also names rates that will not be drawn,
    // which is what the error message below needs. The set keeps a rate shared by two channels
    // from being listed twice.
    for (const FilterData* filter : UsableFilters(*shown[c])) {
      if (ratesListed.insert(filter->sampleRate).second) rates += (rates.empty() ? "" : ", ") + std::to_string(filter->sampleRate);
    }
    if (!evaluated.channels[c].filters.empty()) anyAtRate = true;
    // A channel asked for with --channel must have the rate. Without --channel, one that lacks it
    // keeps its column and gets a note instead, provided another channel has the rate.
    if (request.rate != 0 && evaluated.channels[c].filters.empty() && !request.channels.empty()) {
      throw UsageError("--rate " + std::to_string(request.rate) + ": channel " + std::to_string(shown[c]->channel) +
                       " of " + request.file + " has no usable filter for " + std::to_string(request.rate) + " Hz");
    }
  }
  if (request.rate != 0 && !anyAtRate) {
    throw UsageError("--rate " + std::to_string(request.rate) + ": " + request.file + " has no usable filter for " +
                     std::to_string(request.rate) + " Hz (it has " + (rates.empty() ? std::string("none") : rates) + ")");
  }

  const std::vector<double>& frequencies = evaluated.frequencies;
  const double highestRate = evaluated.highestRate;
  const double masterDb = MasterGainDb(preset.masterGainCode);

  CsvTable response{"frequency response", {{"frequency_hz", frequencies}}};
  CsvTable impulses{"impulse response (1.0 = unity gain)", {{"tap", TapIndices(kPresetFilterTaps)}}};
  std::vector<ChannelPanels> columns;
  for (size_t c = 0; c < shown.size(); ++c) {
    const ChannelPreset& record = *shown[c];
    const bool bypassed = record.bypass != 0;
    std::string title = "channel " + std::to_string(record.channel);
    if (bypassed) title += ": bypassed, the effect passes it through";
    else title += ": gain " + DbText(ChannelGainDb(record.gainCode)) + ", master " + DbText(masterDb);
    // Every column ends at half the highest rate of the whole plot, not of its own channel, so
    // that the frequency axes can be compared side by side.
    ChannelPanels panels = StartChannelPanels(title, highestRate / 2);
    int colour = 0;
    for (const FilterResponse& filter : evaluated.channels[c].filters) {
      const double rate = filter.rate;
      const std::vector<double>& taps = filter.taps;
      const FirResponse& r = filter.response;
      const std::string name = "channel " + std::to_string(record.channel) + " " + std::to_string(filter.rate) + " Hz";
      response.columns.push_back({name + " magnitude dB", r.magnitudeDb});
      response.columns.push_back({name + " group delay samples", r.groupDelaySamples});
      impulses.columns.push_back({name, taps});
      // Colour and line style both change from rate to rate, so that print in grey tells them apart.
      const int style = 1 + colour % 4;
      const std::string label = std::to_string(filter.rate) + " Hz" + (bypassed ? " (stored, not used)" : "");
      panels.magnitude.curves.push_back({label, frequencies, r.magnitudeDb, colour, style, 1.6});
      // Samples become milliseconds here, so 480 samples at 48000 Hz plot as 10 ms; the CSV keeps
      // the delay in samples.
      panels.delay.curves.push_back({label, frequencies, Scaled(r.groupDelaySamples, 1000 / rate), colour, style, 1.6});
      panels.impulse.curves.push_back({label, TapIndices(taps.size()), taps, colour, style, 1.2});
      ++colour;
    }
    // The addresses are taken only after the last curve is added, since a growing vector may move
    // its curves. They point into this iteration's `panels`, so FinishChannelPanels has to run
    // before it ends, and the copy kept in `columns` is used only for its three panels.
    for (const Curve& curve : panels.magnitude.curves) panels.magnitudes.push_back(&curve.y);
    for (const Curve& curve : panels.delay.curves) panels.delays.push_back(&curve.y);
    for (const Curve& curve : panels.impulse.curves) panels.taps.push_back(&curve.y);
    if (panels.magnitude.curves.empty()) panels.magnitude.note = "no usable filter" + (request.rate ? " for " + std::to_string(request.rate) + " Hz" : std::string());
    FinishChannelPanels(panels);
    columns.push_back(panels);
  }

  figure.title = request.file + (request.rate ? " at " + std::to_string(request.rate) + " Hz" : std::string(": filters at ") + rates + " Hz");
  if (request.channels.size() == 1) figure.title += ", channel " + std::to_string(request.channels.front());
  figure.columns = static_cast<int>(columns.size());
  figure.rows = 3;
  // CheckPlotOutput has already stored a given --size, which must not be overwritten. Otherwise
  // the width grows with the channels: one gives 900, two give 1240 and three give 1860.
  if (request.output.size.empty()) {
    figure.widthPixels = std::max(900, 620 * figure.columns);
    figure.heightPixels = 1000;
  }
  // Panels are stored row by row, hence one loop per row: two channels give both magnitudes, then
  // both delays, then both impulse responses.
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.magnitude);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.delay);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.impulse);
  figure.notes.push_back("Filter alone; the channel gain and the master gain in the title multiply it. "
                         "Group delay is left out where the magnitude is more than 120 dB down.");
  figure.notes.push_back(kChainNote);
  WritePlotOutput(request.output, figure, {response, impulses});
}

}  // namespace tarvok
