#include "tools/plot/plot_figure.h"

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

#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/plot/plot_csv.h"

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
// The legend as pllegend is asked to draw it: text at 0.8 of the character height, 1.5 text heights
// per entry, a line sample 5 % of the frame wide, 0.6 heights between sample and text, and its
// box set off from the frame's corner by 1 % of the frame's width and 2 % of its height.
constexpr double kLegendTextScale = 0.8;
constexpr double kLegendSpacing = 1.5;
constexpr double kLegendSampleWidth = 0.05;
constexpr double kLegendTextOffset = 0.6;
constexpr double kLegendInsetX = 0.01, kLegendInsetY = 0.02;
constexpr double kLegendBorderHeights = 2.0;  // the box's own margins, in text heights (generous)
constexpr double kLegendRowHeights = 1.75;    // an entry's height as drawn, in text heights (generous)
constexpr double kLegendGapHeights = 0.8;     // between the frame and a legend outside it
constexpr double kLegendTallest = 0.85;       // the most of its frame's height a legend column may take
constexpr double kLegendWidestOutside = 0.3;  // the widest legend (in frame widths) put beside its frame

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

// The legend's entries: (text, option, colour, style, width).
struct LegendEntry {
  std::string text;
  PLINT option;
  PLINT colour, style;
  PLFLT width;
};
std::vector<LegendEntry> LegendEntries(const Panel& panel) {
  std::vector<LegendEntry> entries;
  if (!panel.legend) return entries;
  for (const Curve& curve : panel.curves) {
    if (curve.label.empty()) continue;
    entries.push_back({curve.label, PL_LEGEND_LINE, kPaletteBase + curve.colour % kPaletteSize,
                       std::clamp(curve.style, 1, 8), curve.width});
  }
  if (!panel.spans.empty() && !panel.spanLabel.empty()) {
    entries.push_back({panel.spanLabel, PL_LEGEND_COLOR_BOX, kSpanColour, 1, 1});
  }
  for (const std::string& text : panel.legendTexts) entries.push_back({text, PL_LEGEND_NONE, 1, 1, 1});
  return entries;
}

// Characters of `text` as drawn: UTF-8 continuation bytes take no room of their own.
size_t DrawnLength(const std::string& text) {
  size_t length = 0;
  for (unsigned char c : text) length += (c & 0xC0) != 0x80 ? 1 : 0;
  return length;
}

// Points of the panel's curves, and points along each segment between them, as fractions of the
// frame; those outside the frame are clipped away and left out.
std::vector<std::pair<double, double>> CurvePoints(const Panel& panel) {
  std::vector<std::pair<double, double>> points;
  const double xLow = X(panel, panel.xMin), xSpan = X(panel, panel.xMax) - xLow;
  const double ySpan = panel.yMax - panel.yMin;
  if (!(xSpan > 0) || !(ySpan > 0)) return points;
  auto keep = [&](double fx, double fy) {
    if (fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1) points.emplace_back(fx, fy);
  };
  constexpr double kStep = 0.004;  // along a segment, in frame fractions: finer than any legend line
  for (const Curve& curve : panel.curves) {
    bool havePrevious = false;
    double px = 0, py = 0;
    for (size_t i = 0; i < std::min(curve.x.size(), curve.y.size()); ++i) {
      const bool usable = std::isfinite(curve.x[i]) && std::isfinite(curve.y[i]) && (!panel.logX || curve.x[i] > 0);
      if (!usable) {
        havePrevious = false;
        continue;
      }
      const double fx = (X(panel, curve.x[i]) - xLow) / xSpan, fy = (curve.y[i] - panel.yMin) / ySpan;
      if (havePrevious) {
        const int steps = static_cast<int>(std::min(2000.0, std::hypot(fx - px, fy - py) / kStep));
        for (int k = 1; k < steps; ++k) {
          const double t = static_cast<double>(k) / steps;
          keep(px + (fx - px) * t, py + (fy - py) * t);
        }
      }
      keep(fx, fy);
      havePrevious = true;
      px = fx;
      py = fy;
    }
  }
  return points;
}

int Covered(const std::vector<std::pair<double, double>>& points, const LegendPlace& box) {
  int covered = 0;
  for (const auto& [x, y] : points) covered += x >= box.left && x <= box.right && y >= box.bottom && y <= box.top;
  return covered;
}

// One character height as fractions of the page's width and height.
struct CharacterSize {
  double across, up;
};
CharacterSize CharacterOf(const Figure& figure) {
  // Never below kSmallestCharacterPixels, so that a small page stays readable (it then holds less).
  const double across = std::max(1.0 / kCharactersAcross, kSmallestCharacterPixels / figure.widthPixels);
  return {across, across * figure.widthPixels / figure.heightPixels};
}

// The notes wrapped at word boundaries to the page width.
std::vector<std::string> WrappedNotes(const Figure& figure) {
  std::vector<std::string> notes;
  const size_t perLine = static_cast<size_t>(1.0 / CharacterOf(figure).across / 0.8 / kCharacterWidth) - 4;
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
  return notes;
}

// Places the legend of `panel` in `layout`'s frame (narrowing it when the legend goes outside).
void PlaceLegend(const Panel& panel, const CharacterSize& character, PanelLayout& layout) {
  const std::vector<LegendEntry> entries = LegendEntries(panel);
  if (entries.empty()) return;
  size_t longest = 0;
  for (const LegendEntry& entry : entries) longest = std::max(longest, DrawnLength(entry.text));
  const double text = kLegendTextScale;
  // A legend taller than most of its frame (many entries on a small page) goes into columns.
  const double frameHeight = layout.y1 - layout.y0;
  auto heightOf = [&](int columns) {
    const size_t rows = (entries.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
    return (rows * kLegendRowHeights + kLegendBorderHeights) * text * character.up;
  };
  int columns = 1;
  while (columns < 4 && heightOf(columns) > kLegendTallest * frameHeight) ++columns;
  layout.legend.columns = columns;
  const double widthPage =
      columns * (kLegendSampleWidth * (layout.x1 - layout.x0) +
                 (kLegendTextOffset + longest * kCharacterWidth + 2.0) * text * character.across) +
      kLegendBorderHeights * text * character.across;
  const double heightPage = heightOf(columns);
  const double width = widthPage / (layout.x1 - layout.x0), height = heightPage / frameHeight;

  // Corners clockwise from the top right; the preferred one first.
  struct Corner {
    bool right, top;
  };
  const Corner clockwise[4] = {{true, true}, {true, false}, {false, false}, {false, true}};
  const int first = panel.legendBottomLeft ? 2 : 0;
  const std::vector<std::pair<double, double>> points = CurvePoints(panel);
  LegendPlace& place = layout.legend;
  place.drawn = true;
  for (int i = 0; i < 4; ++i) {
    const Corner corner = clockwise[(first + i) % 4];
    LegendPlace box = place;
    box.left = corner.right ? 1 - kLegendInsetX - width : kLegendInsetX;
    box.right = box.left + width;
    box.top = corner.top ? 1 - kLegendInsetY : kLegendInsetY + height;
    box.bottom = box.top - height;
    box.covered = Covered(points, box);
    if (box.covered == 0) {
      place = box;
      return;
    }
  }
  // No corner is free. A narrow legend goes right of the frame, which gives up its width (and a
  // gap); a wide one would leave too little frame, so the y axis reaches higher instead and the
  // legend takes the band above the data, in the preferred corner's side.
  if (width > kLegendWidestOutside) {
    const double span = panel.yMax - panel.yMin;
    layout.yMax = panel.yMin + span / (1 - height - 2 * kLegendInsetY);
    const bool right = clockwise[first].right;
    place.left = right ? 1 - kLegendInsetX - width : kLegendInsetX;
    place.right = place.left + width;
    place.top = 1 - kLegendInsetY;
    place.bottom = place.top - height;
    Panel raised = panel;
    raised.yMax = layout.yMax;
    place.covered = Covered(CurvePoints(raised), place);
    return;
  }
  const double narrowed = layout.x1 - widthPage - kLegendGapHeights * character.across;
  layout.x1 = narrowed;
  const double frameWidth = layout.x1 - layout.x0;
  place.outside = true;
  place.left = 1 + kLegendGapHeights * character.across / frameWidth;
  place.right = place.left + widthPage / frameWidth;
  place.top = 1;
  place.bottom = 1 - height;
  place.covered = 0;
}

void DrawLegend(const Panel& panel, const LegendPlace& place) {
  const std::vector<LegendEntry> entries = LegendEntries(panel);
  if (!place.drawn || entries.empty()) return;
  std::vector<PLINT> options, textColours, lineColours, lineStyles, boxColours, boxPatterns, symbolColours,
      symbolNumbers;
  std::vector<PLFLT> lineWidths, boxScales, boxLineWidths, symbolScales;
  std::vector<const char*> texts, symbols;
  for (const LegendEntry& entry : entries) {
    options.push_back(entry.option);
    texts.push_back(entry.text.c_str());
    textColours.push_back(1);
    lineColours.push_back(entry.colour);
    lineStyles.push_back(entry.style);
    lineWidths.push_back(entry.width);
    boxColours.push_back(entry.colour);
    boxPatterns.push_back(0);
    boxScales.push_back(0.8);
    boxLineWidths.push_back(1);
    symbolColours.push_back(entry.colour);
    symbolScales.push_back(1);
    symbolNumbers.push_back(0);
    symbols.push_back("");
  }
  // Placed by its top left corner, in fractions of the frame (which `place` is in).
  PLFLT width = 0, height = 0;
  pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_LEFT | PL_POSITION_TOP | PL_POSITION_INSIDE | PL_POSITION_VIEWPORT, place.left, 1 - place.top,
           kLegendSampleWidth, 0, 1, 1,
           static_cast<PLINT>((options.size() + static_cast<size_t>(place.columns) - 1) / static_cast<size_t>(place.columns)),
           place.columns, static_cast<PLINT>(options.size()), options.data(), kLegendTextOffset,
           kLegendTextScale, kLegendSpacing, 0.0, textColours.data(), texts.data(), boxColours.data(),
           boxPatterns.data(), boxScales.data(), boxLineWidths.data(), lineColours.data(), lineStyles.data(),
           lineWidths.data(), symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
  static_cast<void>(width);  // the box as drawn; the layout's estimate is made to be at least as large
  static_cast<void>(height);
}

void DrawPanel(const Panel& laidOut, const PanelLayout& layout, const CharacterSize& character) {
  Panel panel = laidOut;
  panel.yMax = layout.yMax;
  plvpor(layout.x0, layout.x1, layout.y0, layout.y1);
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
  // A title longer than its frame is written smaller (down to 0.6 of the text) so that it does
  // not run into the next panel's.
  const double titleChars = (layout.x1 - layout.x0) / character.across / kCharacterWidth;
  const double titleScale = std::clamp(titleChars / std::max<double>(1, DrawnLength(panel.title)), 0.6, 1.0);
  plschr(0, titleScale);
  plmtex("t", 0.7, 0.0, 0.0, panel.title.c_str());
  plschr(0, 1.0);
  if (!panel.note.empty()) {
    plptex((xLow + xHigh) / 2, (panel.yMin + panel.yMax) / 2, 1, 0, 0.5, panel.note.c_str());
  }
  DrawLegend(panel, layout.legend);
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

namespace {

// The band the notes take at the bottom of the page, as a page fraction.
double NotesHeight(size_t lines, const CharacterSize& character) {
  return (lines * kNoteLineHeights * 0.8 + (lines == 0 ? 0.3 : 0.8)) * character.up;
}

}  // namespace

std::vector<PanelLayout> LayOutFigure(const Figure& figure) {
  const CharacterSize character = CharacterOf(figure);
  const double top = 1 - kTitleHeights * 1.2 * character.up;
  const double bottom = NotesHeight(WrappedNotes(figure).size(), character);
  const double cellWidth = 1.0 / figure.columns;
  const double cellHeight = (top - bottom) / figure.rows;
  std::vector<PanelLayout> layout;
  for (size_t i = 0; i < figure.panels.size(); ++i) {
    const int column = static_cast<int>(i) % figure.columns;
    const int row = static_cast<int>(i) / figure.columns;
    PanelLayout panel;
    panel.x0 = column * cellWidth + kPanelLeftHeights * character.across;
    panel.x1 = (column + 1) * cellWidth - kPanelRightHeights * character.across;
    panel.y1 = top - row * cellHeight - kPanelTopHeights * character.up;
    panel.y0 = top - (row + 1) * cellHeight + kPanelBottomHeights * character.up;
    panel.yMax = figure.panels[i].yMax;
    PlaceLegend(figure.panels[i], character, panel);
    layout.push_back(panel);
  }
  return layout;
}

CsvTable LayoutTable(const Figure& figure) {
  CsvTable table{"layout (page and frame fractions; a legend box beyond 1 lies outside its frame)",
                 {{"panel", {}}, {"frame_left", {}}, {"frame_right", {}}, {"frame_bottom", {}}, {"frame_top", {}},
                  {"x_from", {}}, {"x_to", {}}, {"y_from", {}}, {"y_to", {}},
                  {"legend", {}}, {"legend_outside", {}}, {"legend_left", {}}, {"legend_right", {}},
                  {"legend_bottom", {}}, {"legend_top", {}}, {"legend_columns", {}}, {"curve_points_under_legend", {}}}};
  const std::vector<PanelLayout> layout = LayOutFigure(figure);
  for (size_t i = 0; i < layout.size(); ++i) {
    const PanelLayout& panel = layout[i];
    const LegendPlace& legend = panel.legend;
    const Panel& shown = figure.panels[i];
    const double row[] = {static_cast<double>(i), panel.x0, panel.x1, panel.y0, panel.y1,
                          shown.xMin, shown.xMax, shown.yMin, panel.yMax,
                          legend.drawn ? 1.0 : 0.0, legend.outside ? 1.0 : 0.0, legend.left, legend.right,
                          legend.bottom, legend.top, static_cast<double>(legend.columns),
                          static_cast<double>(legend.covered)};
    for (size_t k = 0; k < table.columns.size(); ++k) table.columns[k].values.push_back(row[k]);
  }
  return table;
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
  const CharacterSize character = CharacterOf(figure);
  plschr(character.across * (pageRight - pageLeft), 1.0);

  const std::vector<std::string> notes = WrappedNotes(figure);
  const std::vector<PanelLayout> layout = LayOutFigure(figure);
  const double bottom = NotesHeight(notes.size(), character);

  // The page title and the notes, in page coordinates.
  plvpor(0, 1, 0, 1);
  plwind(0, 1, 0, 1);
  plcol0(1);
  plschr(0, 1.25);
  plptex(0.5, 1 - kTitleHeights * 0.75 * character.up, 1, 0, 0.5, figure.title.c_str());
  plschr(0, 0.8);
  for (size_t i = 0; i < notes.size(); ++i) {
    const double y = bottom - (i + 1) * kNoteLineHeights * 0.8 * character.up + 0.2 * character.up;
    plptex(1.5 * character.across, y, 1, 0, 0, notes[i].c_str());
  }
  plschr(0, 1.0);

  for (size_t i = 0; i < figure.panels.size(); ++i) DrawPanel(figure.panels[i], layout[i], character);
  plend1();

  if (pictureSize == 0) throw Failure(path + ": the plotting library wrote nothing");
  WriteFileAtomically(path, std::string(picture, pictureSize));
}

}  // namespace tarvok
