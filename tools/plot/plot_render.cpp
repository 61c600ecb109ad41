/*
 * Compares the audio before and after a render: the average spectrum and the level over time of
 * both files, and the output minus the input for each. RenderPlotRequestOf turns a render's
 * summary into a request, with setting changes as cross-fade times. PlotRender probes the input
 * for its rate and length, analyses both files with the same frequency grid and window length,
 * subtracts point by point, and builds four panels that go to the CSV, the picture or both.
 */
#include "tools/plot/plot_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/audio/audio_file.h"
#include "tools/base/tool_error.h"
#include "tools/plot/plot_analysis.h"
#include "tools/plot/plot_csv.h"
#include "tools/plot/plot_figure.h"
#include "tools/render/render.h"

namespace tarvok {
namespace {

// The spectrum is labelled as 1/6-octave smoothed, so this puts four points in each smoothing
// width.
constexpr int kSpectrumPointsPerOctave = 24;
constexpr int kMostLevelWindows = 4000;   // enough for a smooth curve on any page width
constexpr double kShortestWindow = 0.05;  // seconds: the automatic volume's gain moves slower
constexpr double kSilentDb = -90;         // below this a level difference means nothing

// Subtracts b from a index by index, so both must be on the same grid; the longer one loses its
// tail. With guardSilence, a pair with either level at or below kSilentDb becomes NaN, which
// breaks the plotted line: -20 and -26 give 6, while -20 and -95 give a gap.
std::vector<double> Difference(const std::vector<double>& a, const std::vector<double>& b, bool guardSilence) {
  std::vector<double> d(std::min(a.size(), b.size()));
  for (size_t i = 0; i < d.size(); ++i) {
    // Written as !(x > limit) rather than x <= limit so that a NaN level also counts as silent.
    const bool silent = guardSilence && (!(a[i] > kSilentDb) || !(b[i] > kSilentDb));
    d[i] = silent ? std::nan("") : a[i] - b[i];
  }
  return d;
}

}  // namespace

RenderPlotRequest RenderPlotRequestOf(const RenderSummary& summary, const std::string& picture, const std::string& csv) {
  RenderPlotRequest request;
  request.input = summary.input;
  request.output = summary.output;
  request.picture = picture;
  request.csv = csv;
  for (const AppliedChange& applied : summary.changes) {
    // The cast keeps the fraction of a second: frame 72000 at 48000 Hz gives 1.5 s. Each pass adds
    // one start and one name, so the two lists share their indices.
    request.fadeStarts.push_back(static_cast<double>(applied.outputFrame) / summary.sampleRate);
    request.fadeNames.push_back(applied.change.name + "=" + std::to_string(applied.change.value));
  }
  return request;
}

void PlotRender(const RenderPlotRequest& request) {
  if (!request.picture.empty()) PictureFormatOf(request.picture);  // a usage error before any work
  int inputRate = 0;
  double seconds = 0;
  {
    // Rate and length first: the frequency grid and the level windows follow them.
    AudioReader probe(request.input);
    inputRate = probe.SampleRate();
    seconds = static_cast<double>(probe.Frames()) / inputRate;
  }
  // Up to 200 s of input the 0.05 s floor applies; beyond that the window grows to hold the count
  // near kMostLevelWindows, so 600 s gives 0.15 s windows.
  const double window = std::max(kShortestWindow, seconds / kMostLevelWindows);
  const std::vector<double> frequencies = LogFrequencies(kLowestHz, inputRate / 2.0, kSpectrumPointsPerOctave);
  const FileAnalysis in = AnalyseFile(request.input, frequencies, window);
  const FileAnalysis out = AnalyseFile(request.output, frequencies, window);
  // The frequency grid, the fade times and the rate in the title all come from the input but stand
  // for both files, so an output at another rate is refused.
  if (in.sampleRate != out.sampleRate) {
    throw UsageError(request.output + ": its rate " + std::to_string(out.sampleRate) + " Hz differs from " +
                     request.input + "'s " + std::to_string(in.sampleRate) + " Hz");
  }
  const std::vector<double> spectrumDifference = Difference(out.spectrum.levelDb, in.spectrum.levelDb, false);
  const std::vector<double> gain = Difference(out.level.levelDb, in.level.levelDb, true);
  // The output may be longer or shorter than the input, so only the windows both have get a time.
  const size_t windows = std::min(in.level.timeSeconds.size(), out.level.timeSeconds.size());
  const std::vector<double> times(in.level.timeSeconds.begin(), in.level.timeSeconds.begin() + windows);

  std::vector<Span> fades;
  // A cross-fade lasts a fixed number of frames, so the shaded span gets narrower in seconds as
  // the rate rises.
  for (double start : request.fadeStarts) fades.push_back({start, start + kCrossFadeFrames / static_cast<double>(in.sampleRate)});


  Figure figure;
  figure.title = request.input + " → " + request.output + " at " + std::to_string(in.sampleRate) + " Hz, " +
                 std::to_string(in.channels) + (in.channels == 1 ? " channel" : " channels");
  figure.columns = 2;
  figure.rows = 2;
  figure.widthPixels = request.width;
  figure.heightPixels = request.height;
  const double nyquist = in.sampleRate / 2.0;

  Panel spectra = FrequencyPanel("long-term average spectrum (1/6 octave, channels averaged)",
                                 "level (dB, full-scale sine = 0)", nyquist);
  spectra.curves = {{"input", frequencies, in.spectrum.levelDb, 0, 1, 1.6},
                    {"output", frequencies, out.spectrum.levelDb, 2, 1, 1.6}};
  FitDbRange({&in.spectrum.levelDb, &out.spectrum.levelDb}, 10, 20, 100, spectra.yMin, spectra.yMax);

  Panel difference = FrequencyPanel("output − input", "difference (dB)", nyquist);
  difference.curves = {{"output − input", frequencies, spectrumDifference, 1, 1, 1.6}};
  // Finer steps than for the spectra, yet at least 12 dB of height, so that a difference of a few
  // tenths of a dB stays visibly small instead of filling the panel.
  FitDbRange({&spectrumDifference}, 3, 12, 48, difference.yMin, difference.yMax);

  // Half a window is added to the last time: 9.975 s with 0.05 s windows ends the axis at 10 s.
  // The floor of 1e-3 keeps the x range from being empty when there are no windows.
  const double end = std::max(times.empty() ? 0.0 : times.back() + in.level.windowSeconds / 2, 1e-3);
  Panel levels;
  levels.title = "level over time (" + std::to_string(static_cast<int>(std::lround(in.level.windowSeconds * 1000))) +
                 " ms RMS)";
  levels.xLabel = "time (s)";
  levels.yLabel = "level (dBFS)";
  levels.xMin = 0;
  levels.xMax = end;
  levels.curves = {{"input", times, in.level.levelDb, 0, 1, 1.2}, {"output", times, out.level.levelDb, 2, 1, 1.2}};
  levels.spans = fades;
  levels.spanLabel = "cross-fade";
  FitDbRange({&in.level.levelDb, &out.level.levelDb}, 6, 24, 90, levels.yMin, levels.yMax);

  Panel gainPanel;
  gainPanel.title = "gain over time: output − input level";
  gainPanel.xLabel = "time (s)";
  gainPanel.yLabel = "gain (dB)";
  gainPanel.xMin = 0;
  gainPanel.xMax = end;
  gainPanel.curves = {{"output − input", times, gain, 1, 1, 1.4}};
  gainPanel.spans = fades;
  gainPanel.spanLabel = "cross-fade";
  FitDbRange({&gain}, 3, 12, 48, gainPanel.yMin, gainPanel.yMax);

  // Row by row: the two frequency panels on top, the two time panels below with the same x range
  // and the same shaded fades.
  figure.panels = {spectra, difference, levels, gainPanel};
  figure.notes.push_back(std::string(kChainNote) + " The gain over time is the automatic volume's, plus the 3D "
                         "stage's and the filters' broadband gain for this signal.");
  for (size_t i = 0; i < request.fadeStarts.size(); ++i) {
    char text[160];
    // A long name is cut to fit the buffer, and a start without a matching name gets only its
    // time.
    std::snprintf(text, sizeof(text), "cross-fade from %.3f s%s%s", request.fadeStarts[i],
                  i < request.fadeNames.size() ? ": " : "", i < request.fadeNames.size() ? request.fadeNames[i].c_str() : "");
    if (figure.notes.size() < 6) figure.notes.push_back(text);
  }
  if (request.fadeStarts.size() > 6) figure.notes.back() = "... and " + std::to_string(request.fadeStarts.size() - 5) + " more cross-fades (all in the CSV)";
  if (!request.csv.empty()) {
    std::vector<CsvTable> tables;
    tables.push_back({"average spectrum, 1/6-octave smoothed",
                      {{"frequency_hz", frequencies},
                       {"input dB", in.spectrum.levelDb},
                       {"output dB", out.spectrum.levelDb},
                       {"output minus input dB", spectrumDifference}}});
    tables.push_back({"level over " + std::to_string(static_cast<int>(std::lround(in.level.windowSeconds * 1000))) +
                          " ms windows",
                      {{"time_s", times},
                       {"input dBFS", std::vector<double>(in.level.levelDb.begin(), in.level.levelDb.begin() + windows)},
                       {"output dBFS", std::vector<double>(out.level.levelDb.begin(), out.level.levelDb.begin() + windows)},
                       {"output minus input dB", gain}}});
    // Takes every fade, however many there are; with no changes it keeps its two headings and has
    // no rows.
    CsvTable fadeTable{"cross-fades", {{"start_s", {}}, {"end_s", {}}}};
    for (const Span& span : fades) {
      fadeTable.columns[0].values.push_back(span.from);
      fadeTable.columns[1].values.push_back(span.to);
    }
    tables.push_back(fadeTable);
    // The layout is worked out from the figure, so this has to come after the panels, notes and
    // page size are all set.
    tables.push_back(LayoutTable(figure));
    WriteCsv(tables, request.csv);
  }
  if (!request.picture.empty()) DrawFigure(figure, request.picture);
}

}  // namespace tarvok
