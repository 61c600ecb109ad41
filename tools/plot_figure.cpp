#include "tools/plot_figure.h"

#include <plplot.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "tools/pending_file.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// Colour map 0 as this file uses it: 0 the page, 1 text and axes, 2 and 3 the grid lines, 4 the
// shaded spans, then the curve palette. The palette is Okabe and Ito's, which stays apart for
// common colour-vision deficiencies and, with the line styles, in grey print (yellow, too pale
// on white, is left out).
constexpr int kGridColour = 2;
constexpr int kMinorGridColour = 3;
constexpr int kSpanColour = 4;
constexpr int kPaletteBase = 5;
constexpr int kPaletteSize = 8;
constexpr int kPalette[kPaletteSize][3] = {
    {0, 0, 0},       {0, 114, 178},  {213, 94, 0},   {0, 158, 115},
    {204, 121, 167}, {230, 159, 0},  {86, 180, 233}, {120, 120, 120},
};

// Text size and the room text needs around each panel, in character heights: the same
// proportions on every device, whatever its units.
constexpr double kCharactersAcross = 120;         // the page is this many character heights wide,
constexpr double kSmallestCharacterPixels = 9.5;  // unless a character would be smaller than this
constexpr double kTitleHeights = 2.6;      // page title band
constexpr double kNoteLineHeights = 1.45;  // one line of notes under the panels
constexpr double kPanelLeftHeights = 6.2;  // tick labels and the y-axis name
constexpr double kPanelRightHeights = 1.6;
constexpr double kPanelTopHeights = 1.9;   // panel title
constexpr double kPanelBottomHeights = 4.0; // tick labels and the x-axis name
constexpr double kCharacterWidth = 0.75;   // average advance of a character, in heights (generous)

const char* DeviceOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return "pngcairo";
    case PictureFormat::Svg: return "svgcairo";
    case PictureFormat::Pdf: return "pdfcairo";
  }
  return "pngcairo";
}

// PLplot ends the process on an error it cannot recover from; say so in the tool's words first.
int ReportPlplotExit(const char* message) {
  std::fprintf(stderr, "tarvok: the plotting library failed: %s\n", message);
  return 1;
}

double X(const Panel& panel, double x) { return panel.logX ? std::log10(x) : x; }

// Draws `curve` as lines broken wherever a value is not finite (or, on a log axis, not positive).
void DrawCurve(const Panel& panel, const Curve& curve) {
  plcol0(kPaletteBase + curve.colour % kPaletteSize);
  pllsty(std::clamp(curve.style, 1, 8));
  plwidth(curve.width);
  std::vector<PLFLT> xs, ys;
  auto flush = [&] {
    if (xs.size() >= 2) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    else if (xs.size() == 1) plline(1, xs.data(), ys.data());
    xs.clear();
    ys.clear();
  };
  const size_t n = std::min(curve.x.size(), curve.y.size());
  for (size_t i = 0; i < n; ++i) {
    const bool usable = std::isfinite(curve.x[i]) && std::isfinite(curve.y[i]) && (!panel.logX || curve.x[i] > 0);
    if (!usable) {
      flush();
      continue;
    }
    xs.push_back(X(panel, curve.x[i]));
    ys.push_back(curve.y[i]);
  }
  flush();
  pllsty(1);
  plwidth(1);
}

void DrawLegend(const Panel& panel) {
  std::vector<PLINT> options, textColours, lineColours, lineStyles, boxColours, boxPatterns, symbolColours,
      symbolNumbers;
  std::vector<PLFLT> lineWidths, boxScales, boxLineWidths, symbolScales;
  std::vector<const char*> texts, symbols;
  auto entry = [&](const std::string& text, PLINT option, PLINT colour, PLINT style, PLFLT width) {
    options.push_back(option);
    texts.push_back(text.c_str());
    textColours.push_back(1);
    lineColours.push_back(colour);
    lineStyles.push_back(style);
    lineWidths.push_back(width);
    boxColours.push_back(colour);
    boxPatterns.push_back(0);
    boxScales.push_back(0.8);
    boxLineWidths.push_back(1);
    symbolColours.push_back(colour);
    symbolScales.push_back(1);
    symbolNumbers.push_back(0);
    symbols.push_back("");
  };
  for (const Curve& curve : panel.curves) {
    if (curve.label.empty()) continue;
    entry(curve.label, PL_LEGEND_LINE, kPaletteBase + curve.colour % kPaletteSize, std::clamp(curve.style, 1, 8),
          curve.width);
  }
  if (!panel.spans.empty() && !panel.spanLabel.empty()) entry(panel.spanLabel, PL_LEGEND_COLOR_BOX, kSpanColour, 1, 1);
  for (const std::string& text : panel.legendTexts) entry(text, PL_LEGEND_NONE, 1, 1, 1);
  if (options.empty()) return;
  PLFLT width = 0, height = 0;
  const PLINT corner = panel.legendBottomLeft ? PL_POSITION_BOTTOM | PL_POSITION_LEFT : PL_POSITION_TOP | PL_POSITION_RIGHT;
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           corner | PL_POSITION_INSIDE | PL_POSITION_VIEWPORT, 0.01, 0.02, 0.05, 0, 1, 1,
           0, 0, static_cast<PLINT>(options.size()), options.data(), 0.6, 0.8, 1.5, 0.0, textColours.data(),
           texts.data(), boxColours.data(), boxPatterns.data(), boxScales.data(), boxLineWidths.data(),
           lineColours.data(), lineStyles.data(), lineWidths.data(), symbolColours.data(), symbolScales.data(),
           symbolNumbers.data(), symbols.data());
}

void DrawPanel(const Panel& panel, double x0, double x1, double y0, double y1) {
  plvpor(x0, x1, y0, y1);
  const double xLow = X(panel, panel.xMin), xHigh = X(panel, panel.xMax);
  plwind(xLow, xHigh, panel.yMin, panel.yMax);

  for (const Span& span : panel.spans) {
    PLFLT xs[4] = {X(panel, span.from), X(panel, span.to), X(panel, span.to), X(panel, span.from)};
    PLFLT ys[4] = {panel.yMin, panel.yMin, panel.yMax, panel.yMax};
    plcol0(kSpanColour);
    plfill(4, xs, ys);
  }

  // Minor then major grid lines under the curves, then the frame, ticks and labels.
  const std::string logFlags = panel.logX ? "l" : "";
  if (panel.logX) {
    plcol0(kMinorGridColour);
    plbox(("h" + logFlags).c_str(), 0, 0, "", 0, 0);
  }
  plcol0(kGridColour);
  plbox(("g" + logFlags).c_str(), 0, 0, "g", 0, 0);
  for (const Curve& curve : panel.curves) DrawCurve(panel, curve);
  plcol0(1);
  plbox(("bcnst" + std::string(panel.logX ? "lf" : "")).c_str(), 0, 0, "bcnstv", 0, 0);
  pllab(panel.xLabel.c_str(), panel.yLabel.c_str(), "");
  plmtex("t", 0.7, 0.0, 0.0, panel.title.c_str());
  if (!panel.note.empty()) {
    plptex((xLow + xHigh) / 2, (panel.yMin + panel.yMax) / 2, 1, 0, 0.5, panel.note.c_str());
  }
  if (panel.legend) DrawLegend(panel);
}

}  // namespace

PictureFormat PictureFormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png") return PictureFormat::Png;
  if (extension == ".svg") return PictureFormat::Svg;
  if (extension == ".pdf") return PictureFormat::Pdf;
  throw UsageError(path + ": the picture must be a .png, .svg or .pdf file");
}

Panel FrequencyPanel(const std::string& title, const std::string& yLabel, double highestHz) {
  Panel panel;
  panel.title = title;
  panel.xLabel = "frequency (Hz)";
  panel.yLabel = yLabel;
  panel.logX = true;
  panel.xMin = kLowestHz;
  panel.xMax = highestHz;
  return panel;
}

namespace {

// The smallest and largest finite value of all of `data` (lowest > highest when there is none).
void FiniteExtent(const std::vector<const std::vector<double>*>& data, double& lowest, double& highest) {
  lowest = std::numeric_limits<double>::infinity();
  highest = -lowest;
  for (const std::vector<double>* values : data) {
    for (double v : *values) {
      if (!std::isfinite(v)) continue;
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  }
}

}  // namespace

void FitDbRange(const std::vector<const std::vector<double>*>& data, double step, double minimumSpan,
                double maximumSpan, double& low, double& high) {
  double lowest = 0, highest = 0;
  FiniteExtent(data, lowest, highest);
  if (!(lowest <= highest)) {
    low = -minimumSpan / 2;
    high = minimumSpan / 2;
    return;
  }
  // Round outwards with a little room so that a curve on a limit stays visible.
  high = std::ceil((highest + step * 0.25) / step) * step;
  low = std::floor((lowest - step * 0.25) / step) * step;
  if (high - low < minimumSpan) {
    const double centre = std::round((high + low) / 2 / step) * step;
    low = centre - std::ceil(minimumSpan / 2 / step) * step;
    high = centre + std::ceil(minimumSpan / 2 / step) * step;
  }
  if (high - low > maximumSpan) low = high - maximumSpan;
}

void FitLinearRange(const std::vector<const std::vector<double>*>& data, double& low, double& high) {
  double lowest = 0, highest = 0;
  FiniteExtent(data, lowest, highest);
  if (!(lowest <= highest)) lowest = highest = 0;
  if (highest - lowest < 1e-12) {
    low = lowest - 1;
    high = highest + 1;
    return;
  }
  const double margin = (highest - lowest) * 0.05;
  low = lowest - margin;
  high = highest + margin;
}

void DrawFigure(const Figure& figure, const std::string& path) {
  const PictureFormat format = PictureFormatOf(path);
  // The library writes through stdio and ignores its errors (a full disk would give a truncated
  // picture): it draws into memory, and the picture is written whole, with every error seen.
  char* picture = nullptr;
  size_t pictureSize = 0;
  std::FILE* memory = open_memstream(&picture, &pictureSize);
  if (memory == nullptr) throw Failure(path + ": cannot draw: " + std::strerror(errno));
  // The library closes the stream at plend1; the bytes are then ours to free.
  const std::unique_ptr<char*, void (*)(char**)> release(&picture, [](char** bytes) { std::free(*bytes); });

  plsexit(ReportPlplotExit);
  plsdev(DeviceOf(format));
  plsfile(memory);
  plspage(0, 0, figure.widthPixels, figure.heightPixels, 0, 0);
  plscolbg(255, 255, 255);
  plscmap0n(kPaletteBase + kPaletteSize);
  plscol0(1, 0, 0, 0);
  plscol0(kGridColour, 200, 200, 200);
  plscol0(kMinorGridColour, 232, 232, 232);
  plscol0a(kSpanColour, 240, 200, 120, 0.45);
  for (int i = 0; i < kPaletteSize; ++i) plscol0(kPaletteBase + i, kPalette[i][0], kPalette[i][1], kPalette[i][2]);
  plinit();
  pladv(0);

  // Page size in millimetres, and the character height that fits kCharactersAcross.
  PLFLT pageLeft = 0, pageRight = 0, pageBottom = 0, pageTop = 0;
  plgspa(&pageLeft, &pageRight, &pageBottom, &pageTop);
  const double width = pageRight - pageLeft, height = pageTop - pageBottom;
  // Never below kSmallestCharacterPixels, so that a small page stays readable (it then holds less).
  const double character = std::max(width / kCharactersAcross, kSmallestCharacterPixels * width / figure.widthPixels);
  plschr(character, 1.0);
  const double across = character / width, up = character / height;  // one height, as page fractions

  // Notes wrapped at word boundaries to the page width.
  std::vector<std::string> notes;
  const size_t perLine = static_cast<size_t>(width / character / 0.8 / kCharacterWidth) - 4;
  for (const std::string& note : figure.notes) {
    std::string rest = note;
    while (rest.size() > perLine) {
      size_t cut = rest.rfind(' ', perLine);
      if (cut == std::string::npos || cut == 0) cut = perLine;
      notes.push_back(rest.substr(0, cut));
      rest = "    " + rest.substr(cut + 1);
    }
    notes.push_back(rest);
  }

  const double top = 1 - kTitleHeights * 1.2 * up;
  const double bottom = (notes.size() * kNoteLineHeights * 0.8 + (notes.empty() ? 0.3 : 0.8)) * up;
  const double cellWidth = 1.0 / figure.columns;
  const double cellHeight = (top - bottom) / figure.rows;

  // The page title and the notes, in page coordinates.
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  plcol0(1);
  plschr(0, 1.25);
  plptex(0.5, 1 - kTitleHeights * 0.75 * up, 1, 0, 0.5, figure.title.c_str());
  plschr(0, 0.8);
  for (size_t i = 0; i < notes.size(); ++i) {
    const double y = bottom - (i + 1) * kNoteLineHeights * 0.8 * up + 0.2 * up;
    plptex(1.5 * across, y, 1, 0, 0, notes[i].c_str());
  }
  plschr(0, 1.0);

  for (size_t i = 0; i < figure.panels.size(); ++i) {
    const int column = static_cast<int>(i) % figure.columns;
    const int row = static_cast<int>(i) / figure.columns;
    const double x0 = column * cellWidth + kPanelLeftHeights * across;
    const double x1 = (column + 1) * cellWidth - kPanelRightHeights * across;
    const double y1 = top - row * cellHeight - kPanelTopHeights * up;
    const double y0 = top - (row + 1) * cellHeight + kPanelBottomHeights * up;
    DrawPanel(figure.panels[i], x0, x1, y0, y1);
  }
  plend1();

  if (pictureSize == 0) throw Failure(path + ": the plotting library wrote nothing");
  WriteFileAtomically(path, std::string(picture, pictureSize));
}

}  // namespace tarvok
