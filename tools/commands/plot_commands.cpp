// tarvok plot preset / targets / effect / render: pictures (and their data) of a preset's filters,
// the 3D stage's target curves, the filters the effect really loads, and a render.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "apo/dsp/target_curve.h"
#include "apo/settings/preset.h"
#include "platform/com.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/plot_design_command.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine_session.h"
#include "tools/machine/stage_report.h"
#include "tools/plot/loaded_filter.h"
#include "tools/plot/plot_analysis.h"
#include "tools/plot/plot_csv.h"
#include "tools/plot/plot_figure.h"
#include "tools/plot/plot_render.h"
#include "tools/plot/preset_responses.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

constexpr int kResponsePointsPerOctave = 48;
constexpr int kTargetPointsPerOctave = 48;
constexpr uint32_t kDefaultRate = 48000;
constexpr int kCurveGridSize = 16384;       // the target curve's grid: k * rate / 16384 Hz

// What every plot command takes: where to write, and how big.
struct OutputLine {
  std::string picture;  // -o
  std::string csv;      // --csv
  std::string size;     // --size WxH
};

void AddOutputOptions(CLI::App* command, OutputLine& output) {
  command->add_option("-o,--output", output.picture, "Picture to write: .png, .svg or .pdf");
  command->add_option("--csv", output.csv, "Write the plotted data as CSV (frequency, value columns per curve)");
  command->add_option("--size", output.size, "Picture size WIDTHxHEIGHT in pixels (points for SVG and PDF)");
}

// Checks the outputs before any work; fills the page size (defaults as given).
void CheckOutputs(const OutputLine& output, const std::string& command, Figure& figure) {
  if (output.picture.empty() && output.csv.empty()) throw UsageError(command + ": give -o PICTURE, --csv FILE or both");
  if (!output.picture.empty()) PictureFormatOf(output.picture);
  if (output.size.empty()) return;
  int width = 0, height = 0;
  char extra = 0;
  if (std::sscanf(output.size.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width < 300 || height < 200 ||
      width > 8000 || height > 8000) {
    throw UsageError("--size " + output.size + ": expected WIDTHxHEIGHT, 300x200 to 8000x8000");
  }
  figure.widthPixels = width;
  figure.heightPixels = height;
}

void WriteOutputs(const OutputLine& output, const Figure& figure, std::vector<CsvTable> tables) {
  tables.push_back(LayoutTable(figure));
  if (!output.csv.empty()) WriteCsv(tables, output.csv);
  if (!output.picture.empty()) DrawFigure(figure, output.picture);
}

std::string Db(double db) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
  return text;
}

std::string GainDb(double linear) { return Db(20 * std::log10(linear)); }

std::string Hz(double hz) {
  char text[32];
  if (hz >= 1000) std::snprintf(text, sizeof(text), "%g kHz", hz / 1000);
  else std::snprintf(text, sizeof(text), "%g Hz", hz);
  return text;
}

std::vector<double> Scaled(const std::vector<double>& values, double factor) {
  std::vector<double> out(values);
  for (double& v : out) v *= factor;
  return out;
}

std::vector<double> Offset(const std::vector<double>& values, double offset) {
  std::vector<double> out(values);
  for (double& v : out) v += offset;
  return out;
}

std::vector<double> TapIndices(size_t count) {
  std::vector<double> index(count);
  for (size_t i = 0; i < count; ++i) index[i] = static_cast<double>(i);
  return index;
}

// Three panels of one channel: magnitude, group delay (ms), impulse response.
struct ChannelPanels {
  Panel magnitude, delay, impulse;
  std::vector<const std::vector<double>*> magnitudes, delays, taps;  // for the axis limits
};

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

// ---- preset -----------------------------------------------------------------------------------

struct PresetLine {
  std::string file;
  std::vector<int> channels;  // --channel, empty: all
  uint32_t rate = 0;          // --rate, 0: all
  OutputLine output;
};

int RunPlotPreset(const PresetLine& line) {
  Figure figure;
  CheckOutputs(line.output, "plot preset", figure);
  const std::string content = ReadWholeFile(line.file);
  const std::vector<unsigned char> bytes(content.begin(), content.end());
  const Preset preset = ParsePresetOrFail(bytes, line.file);

  // Channels in stored order; the first record of a channel is the one the effect uses.
  const std::vector<const ChannelPreset*> records = ChannelRecords(preset);
  std::string present;
  for (const ChannelPreset* record : records) present += (present.empty() ? "" : ", ") + std::to_string(record->channel);
  if (records.empty()) throw UsageError(line.file + ": the preset has no channels to plot");
  std::vector<const ChannelPreset*> shown;
  for (int channel : line.channels) {
    if (preset.FindChannel(channel) == nullptr) {
      throw UsageError("--channel " + std::to_string(channel) + ": " + line.file + " has no channel " +
                       std::to_string(channel) + " (it has " + present + ")");
    }
    shown.push_back(preset.FindChannel(channel));
  }
  if (shown.empty()) shown = records;

  // The usable filters of each shown channel, restricted to --rate.
  const PresetResponses evaluated = EvaluatePresetFilters(preset, shown, line.rate);
  bool anyAtRate = false;
  std::string rates;             // every usable rate of the shown channels, for messages and the title
  std::set<uint32_t> ratesListed;
  for (size_t c = 0; c < shown.size(); ++c) {
    for (const FilterData* filter : UsableFilters(*shown[c])) {
      if (ratesListed.insert(filter->sampleRate).second) rates += (rates.empty() ? "" : ", ") + std::to_string(filter->sampleRate);
    }
    if (!evaluated.channels[c].filters.empty()) anyAtRate = true;
    if (line.rate != 0 && evaluated.channels[c].filters.empty() && !line.channels.empty()) {
      throw UsageError("--rate " + std::to_string(line.rate) + ": channel " + std::to_string(shown[c]->channel) +
                       " of " + line.file + " has no usable filter for " + std::to_string(line.rate) + " Hz");
    }
  }
  if (line.rate != 0 && !anyAtRate) {
    throw UsageError("--rate " + std::to_string(line.rate) + ": " + line.file + " has no usable filter for " +
                     std::to_string(line.rate) + " Hz (it has " + (rates.empty() ? std::string("none") : rates) + ")");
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
    else title += ": gain " + Db(ChannelGainDb(record.gainCode)) + ", master " + Db(masterDb);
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
      panels.delay.curves.push_back({label, frequencies, Scaled(r.groupDelaySamples, 1000 / rate), colour, style, 1.6});
      panels.impulse.curves.push_back({label, TapIndices(taps.size()), taps, colour, style, 1.2});
      ++colour;
    }
    for (const Curve& curve : panels.magnitude.curves) panels.magnitudes.push_back(&curve.y);
    for (const Curve& curve : panels.delay.curves) panels.delays.push_back(&curve.y);
    for (const Curve& curve : panels.impulse.curves) panels.taps.push_back(&curve.y);
    if (panels.magnitude.curves.empty()) panels.magnitude.note = "no usable filter" + (line.rate ? " for " + std::to_string(line.rate) + " Hz" : std::string());
    FinishChannelPanels(panels);
    columns.push_back(panels);
  }

  figure.title = line.file + (line.rate ? " at " + std::to_string(line.rate) + " Hz" : std::string(": filters at ") + rates + " Hz");
  if (line.channels.size() == 1) figure.title += ", channel " + std::to_string(line.channels.front());
  figure.columns = static_cast<int>(columns.size());
  figure.rows = 3;
  if (line.output.size.empty()) {
    figure.widthPixels = std::max(900, 620 * figure.columns);
    figure.heightPixels = 1000;
  }
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.magnitude);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.delay);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.impulse);
  figure.notes.push_back("Filter alone; the channel gain and the master gain in the title multiply it. "
                         "Group delay is left out where the magnitude is more than 120 dB down.");
  figure.notes.push_back(kChainNote);
  WriteOutputs(line.output, figure, {response, impulses});
  return 0;
}

// ---- targets ----------------------------------------------------------------------------------

struct TargetsLine {
  uint32_t rate = kDefaultRate;
  OutputLine output;
};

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
  if (band.type == Peak || band.type == LowShelf || band.type == HighShelf) text += " " + Db(band.gainDb);
  text += " at " + Hz(band.frequencyHz);
  if (band.type == Peak) {
    char width[32];
    std::snprintf(width, sizeof(width), " (width %g)", band.width);
    text += width;
  }
  return text;
}

// Grid points of the curve design, about `perOctave` per octave from 10 Hz to Nyquist: the
// picture and the CSV show the design's own values, not an interpolation.
std::vector<int> CurveGridIndices(uint32_t rate, int perOctave) {
  std::vector<int> indices;
  for (double f : LogFrequencies(kLowestHz, rate / 2.0, perOctave)) {
    // Rounded up, so that no point lies below 10 Hz.
    const int i = static_cast<int>(std::ceil(f * kCurveGridSize / rate - 1e-9));
    if (i >= 1 && i <= kCurveGridSize / 2 && (indices.empty() || indices.back() != i)) indices.push_back(i);
  }
  return indices;
}

void CheckRate(uint32_t rate) {
  if (rate < 8000 || rate > 384000) throw UsageError("--rate " + std::to_string(rate) + ": must be 8000 to 384000 Hz");
}

int RunPlotTargets(const TargetsLine& line) {
  Figure figure;
  CheckOutputs(line.output, "plot targets", figure);
  CheckRate(line.rate);
  const std::vector<int> indices = CurveGridIndices(line.rate, kTargetPointsPerOctave);
  std::vector<double> frequencies;
  for (int i : indices) frequencies.push_back(i * (line.rate * 0x1p-14));

  CsvTable curves{"target curves at " + std::to_string(line.rate) + " Hz", {{"frequency_hz", frequencies}}};
  CsvTable bands{"bands (type: 0 peak, 1 low shelf, 2 high shelf, 3 low pass, 4 high pass)",
                 {{"target", {}}, {"band", {}}, {"enabled", {}}, {"type", {}}, {"gain_db", {}}, {"frequency_hz", {}},
                  {"width", {}}}};
  Panel panel = FrequencyPanel("the 3D stage's target curves, added to the correction filters' magnitude", "gain (dB)",
                               line.rate / 2.0);
  std::vector<const std::vector<double>*> all;
  for (int32_t target = 0; target < kTargetCount; ++target) {
    const std::vector<double> curve = TargetCurveDb(target, line.rate);
    std::vector<double> values;
    for (int i : indices) values.push_back(curve[static_cast<size_t>(i)]);
    curves.columns.push_back({"target " + std::to_string(target) + " dB", values});
    panel.curves.push_back({"target " + std::to_string(target), frequencies, values, target, 1 + target % 5, 1.8});
    std::string text;
    int enabled = 0;
    for (int32_t b = 0; b < kTargetBandCount; ++b) {
      const TargetBand& band = kTargetTable[target][b];
      const double row[] = {static_cast<double>(target), static_cast<double>(b), band.enabled ? 1.0 : 0.0,
                            static_cast<double>(band.type), band.gainDb, band.frequencyHz, band.width};
      for (size_t k = 0; k < bands.columns.size(); ++k) bands.columns[k].values.push_back(row[k]);
      if (!band.enabled) continue;
      ++enabled;
      text += (text.empty() ? "" : ", ") + BandText(band);
    }
    figure.notes.push_back("target " + std::to_string(target) + " (" + std::to_string(enabled) + " bands): " + text);
  }
  for (const Curve& curve : panel.curves) all.push_back(&curve.y);
  FitDbRange(all, 6, 12, 72, panel.yMin, panel.yMax);
  panel.legendBottomLeft = true;  // the curves part at high frequencies and meet at 0 dB below
  figure.notes.push_back(std::string(kChainNote) + " With the 3D stage on, the chosen target curve is merged into "
                         "the filters by minimum-phase resynthesis.");
  figure.title = "target curves 0 to 4 at " + std::to_string(line.rate) + " Hz";
  figure.panels = {panel};
  if (line.output.size.empty()) {
    figure.widthPixels = 1500;
    figure.heightPixels = 800;
  }
  WriteOutputs(line.output, figure, {curves, bands});
  return 0;
}

// ---- effect -----------------------------------------------------------------------------------

struct EffectLine {
  std::string registry;
  std::string endpoint;
  uint32_t rate = kDefaultRate;
  OutputLine output;
};

int RunPlotEffect(const EffectLine& line) {
  Figure figure;
  CheckOutputs(line.output, "plot effect", figure);
  CheckRate(line.rate);
  const MachineSession machine(MachineRequest{line.registry, line.endpoint, "", false});
  const WideString& endpoint = machine.Endpoint();
  const StageReport stages = ReportStages(endpoint, line.rate, 2);
  // Without an installed preset the effect keeps the empty one it starts with: unit master gain.
  const Preset& preset = *stages.preset;
  // The 3D switch resynthesises the filters with the target curve.
  const bool threeD = !stages.Bypassed() && stages.plan.resynthesised;
  const int32_t target = stages.plan.soundTarget;
  const double masterGain = preset.invalid ? 1.0 : preset.MasterGain();

  const std::vector<double> frequencies = LogFrequencies(kLowestHz, line.rate / 2.0, kResponsePointsPerOctave);
  CsvTable response{"frequency response at " + std::to_string(line.rate) + " Hz", {{"frequency_hz", frequencies}}};
  CsvTable taps{"taps loaded into the convolver (1.0 = unity gain)", {{"tap", TapIndices(kPresetFilterTaps)}}};

  // The target curve on its grid, shown with the filters it reshapes.
  std::vector<double> curveFrequencies, curveValues;
  if (threeD) {
    const std::vector<double> curve = TargetCurveDb(target, line.rate);
    for (int i : CurveGridIndices(line.rate, kResponsePointsPerOctave)) {
      curveFrequencies.push_back(i * (line.rate * 0x1p-14));
      curveValues.push_back(curve[static_cast<size_t>(i)]);
    }
  }

  std::vector<ChannelPanels> columns;
  for (int channel = 0; channel < 2; ++channel) {
    LoadedFilter filter;
    if (stages.Bypassed()) {
      filter.text = "passes through: the effect is bypassed (" + stages.BypassReason() + ")";
    } else if (!stages.PresetFound()) {
      filter.text = "passes through: no preset installed";
    } else {
      filter = FilterTheEffectLoads(preset, channel, line.rate, threeD, target);
    }
    ChannelPanels panels = StartChannelPanels("channel " + std::to_string(channel) + ": " + filter.text, line.rate / 2.0);
    const std::string name = "channel " + std::to_string(channel);
    if (filter.convolved) {
      const double rate = line.rate;
      const FirResponse measured = EvaluateFir(filter.measured, rate, frequencies);
      const FirResponse loaded = EvaluateFir(filter.loaded, rate, frequencies);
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
      if (filter.synthesised) {
        panels.magnitude.curves.push_back({"resynthesised (loaded)", frequencies, loaded.magnitudeDb, 1, 1, 1.8});
        panels.magnitude.curves.push_back({"target " + (target >= 0 ? std::to_string(target) : std::string("none (flat)")),
                                           curveFrequencies, curveValues, 5, 3, 1.4});
      }
      panels.magnitude.curves.push_back({"total with gains (" + GainDb(totalGain) + ")", frequencies, total, 2, 2, 1.6});
      panels.delay.curves.push_back({"measured", frequencies, Scaled(measured.groupDelaySamples, 1000 / rate), 7, 1, 1.4});
      panels.delay.curves.push_back({filter.synthesised ? "resynthesised" : "loaded", frequencies,
                                     Scaled(loaded.groupDelaySamples, 1000 / rate), 1, filter.synthesised ? 1 : 2, 1.8});
      panels.impulse.curves.push_back({"measured", TapIndices(filter.measured.size()), filter.measured, 7, 1, 1.2});
      panels.impulse.curves.push_back({filter.synthesised ? "resynthesised" : "loaded", TapIndices(filter.loaded.size()),
                                       filter.loaded, 1, 1, 1.2});
      panels.magnitude.title += "; channel " + GainDb(filter.channelGain) + ", master " + GainDb(masterGain);
    } else {
      panels.magnitude.note = filter.text;
    }
    for (const Curve& curve : panels.magnitude.curves) panels.magnitudes.push_back(&curve.y);
    for (const Curve& curve : panels.delay.curves) panels.delays.push_back(&curve.y);
    for (const Curve& curve : panels.impulse.curves) panels.taps.push_back(&curve.y);
    FinishChannelPanels(panels);
    columns.push_back(panels);
  }
  std::vector<CsvTable> tables = {response, taps};
  if (threeD) tables.push_back({"target curve " + std::to_string(target) + " (dB)",
                                {{"frequency_hz", curveFrequencies}, {"target dB", curveValues}}});

  figure.title = "what the effect loads at " + std::to_string(line.rate) + " Hz on " + machine.Name();
  figure.columns = 2;
  figure.rows = 3;
  if (line.output.size.empty()) {
    figure.widthPixels = 1400;
    figure.heightPixels = 1050;
  }
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.magnitude);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.delay);
  for (const ChannelPanels& p : columns) figure.panels.push_back(p.impulse);
  figure.notes.push_back("stages: " + stages.Text() + "; preset: " + stages.presetWhere);
  figure.notes.push_back(std::string(kChainNote) +
                         " The total is the loaded filter times the channel and master gains; the crossfeed and the "
                         "automatic volume before it are not included.");
  WriteOutputs(line.output, figure, tables);
  return 0;
}

// ---- render -----------------------------------------------------------------------------------

struct RenderLine {
  RenderPlotRequest request;
  OutputLine output;
};

int RunPlotRender(RenderLine line) {
  Figure sizes;
  CheckOutputs(line.output, "plot render", sizes);
  line.request.picture = line.output.picture;
  line.request.csv = line.output.csv;
  if (!line.output.size.empty()) {
    line.request.width = sizes.widthPixels;
    line.request.height = sizes.heightPixels;
  }
  for (double start : line.request.fadeStarts) {
    if (!(start >= 0)) throw UsageError("--fade " + std::to_string(start) + ": the time must be 0 or later");
  }
  PlotRender(line.request);
  return 0;
}

}  // namespace

void AddPlotCommands(CLI::App& app, CommandRun& run) {
  CLI::App* plot = app.add_subcommand("plot", "Draw a preset's filters, the target curves, what the effect loads, or a render");
  plot->require_subcommand(1);
  plot->footer("Pictures are PNG, SVG or PDF, chosen by the extension of -o; --csv writes the same curves as\n"
               "numbers: tables headed by a \"# name\" line and a line of column names, separated by an\n"
               "empty line, an empty cell where a curve has no value.");

  auto preset = std::make_shared<PresetLine>();
  CLI::App* presetCommand = plot->add_subcommand("preset", "Magnitude, group delay and impulse response of a preset's filters");
  presetCommand->footer("One column per channel, one curve per rate; bypassed channels are marked, their stored\n"
                        "filters labelled as not used. The channel gain and the master gain are named in the legend.");
  presetCommand->add_option("PRESET", preset->file, "Preset file")->required();
  presetCommand->add_option("--channel", preset->channels, "Only this channel (repeatable)");
  presetCommand->add_option("--rate", preset->rate, "Only the filters for this rate");
  AddOutputOptions(presetCommand, preset->output);
  presetCommand->callback([preset, &run] { run = [preset] { return RunPlotPreset(*preset); }; });

  auto targets = std::make_shared<TargetsLine>();
  CLI::App* targetsCommand = plot->add_subcommand("targets", "The 3D stage's five target curves and their bands");
  targetsCommand->add_option("--rate", targets->rate, "Sample rate of the curve design (default 48000)");
  AddOutputOptions(targetsCommand, targets->output);
  targetsCommand->callback([targets, &run] { run = [targets] { return RunPlotTargets(*targets); }; });

  auto effect = std::make_shared<EffectLine>();
  CLI::App* effectCommand = plot->add_subcommand("effect", "The filters the effect really loads at a rate, with the current settings");
  effectCommand->footer("For channels 0 and 1: the measured filter beside the one the convolver gets (with the 3D switch\n"
                        "on, the minimum-phase resynthesis with the target curve), and the total with the channel and\n"
                        "master gains. Worked out with the effect's own curve design and synthesis.");
  effectCommand->add_option("--registry", effect->registry, "Machine registry file (default: the built-in default machine)");
  effectCommand->add_option("--endpoint", effect->endpoint, "Render endpoint GUID (default: the first active one)");
  effectCommand->add_option("--rate", effect->rate, "Stream sample rate (default 48000)");
  AddOutputOptions(effectCommand, effect->output);
  effectCommand->callback([effect, &run] { run = [effect] { return RunPlotEffect(*effect); }; });

  auto render = std::make_shared<RenderLine>();
  CLI::App* renderCommand = plot->add_subcommand("render", "Spectra and levels of a render's input and output");
  renderCommand->footer("The long-term average spectra (1/6 octave) of IN and OUT and their difference; the level over\n"
                        "time of both and the gain between them (the automatic volume, plus the filters' broadband\n"
                        "gain). `tarvok render ... --plot FILE` draws the same and marks its cross-fades itself.");
  renderCommand->add_option("IN", render->request.input, "The file that was rendered")->required();
  renderCommand->add_option("OUT", render->request.output, "The render's output")->required();
  renderCommand->add_option("--fade", render->request.fadeStarts, "Mark a cross-fade starting at SECONDS (repeatable)");
  AddOutputOptions(renderCommand, render->output);
  renderCommand->callback([render, &run] { run = [render] { return RunPlotRender(*render); }; });

  AddPlotDesignCommand(*plot, run);
}

}  // namespace tarvok
