// Figures drawn with PLplot through its cairo devices: a page of panels, each a set of curves on
// linear or logarithmic axes with grid lines, a legend and optional shaded spans. The library
// draws every axis, tick and label; this file only arranges panels and picks the look.
#pragma once

#include <string>
#include <vector>

#include "tools/plot/plot_analysis.h"

namespace tarvok {

// Picture formats, chosen by the output file's extension.
enum class PictureFormat { Png, Svg, Pdf };
// .png, .svg or .pdf (any case); throws UsageError naming the file otherwise.
PictureFormat PictureFormatOf(const std::string& path);

struct Curve {
  std::string label;      // legend entry; empty: not in the legend
  std::vector<double> x;  // abscissae (Hz on a log axis, or linear units)
  std::vector<double> y;  // non-finite values break the line
  int colour = 0;         // index into the palette, 0 to 7
  int style = 1;          // PLplot line style 1 (solid) to 8
  double width = 1.6;     // line width
};

// A shaded range of the x axis, such as a cross-fade.
struct Span {
  double from = 0, to = 0;  // x range
};

struct Panel {
  std::string title;            // above the panel
  std::string xLabel, yLabel;   // axis names with units
  bool logX = false;            // logarithmic x axis
  double xMin = 0, xMax = 1;    // x range
  double yMin = 0, yMax = 1;    // y range
  std::vector<Curve> curves;
  std::vector<Span> spans;      // drawn under the curves
  std::string spanLabel;        // legend entry of the spans
  std::string note;             // one line written inside the panel, e.g. why it is empty
  std::vector<std::string> legendTexts;  // legend lines without a line sample, after the curves
  bool legend = true;           // draw the legend (where it covers no curve; see LayOutFigure)
  bool legendBottomLeft = false; // the corner to try first: bottom left instead of top right
};

// A panel over frequency, on a log axis from kLowestHz to `highestHz`.
Panel FrequencyPanel(const std::string& title, const std::string& yLabel, double highestHz);

struct Figure {
  std::string title;                // the page title: names the file, rate and channel
  int columns = 1, rows = 1;        // panel grid
  std::vector<Panel> panels;        // row by row
  std::vector<std::string> notes;   // lines of text under the panels
  int widthPixels = 1200;           // page size (points for SVG and PDF); text scales with the width
  int heightPixels = 900;
};

// Axis limits that fit dB data: multiples of `step`, at least `minimumSpan` wide, at most
// `maximumSpan` (the top is kept; deep notches run off the bottom). Non-finite values are ignored;
// no finite value gives -minimumSpan/2 .. +minimumSpan/2.
void FitDbRange(const std::vector<const std::vector<double>*>& data, double step, double minimumSpan,
                double maximumSpan, double& low, double& high);
// Linear limits that fit the data with a 5 % margin; an empty or constant set gets +-1 around it.
void FitLinearRange(const std::vector<const std::vector<double>*>& data, double& low, double& high);

// Where a panel's legend goes, in fractions of the panel's frame (0 left or bottom, 1 right or
// top): in the first corner (the preferred one, then the others clockwise) whose box covers no
// point of a curve, else outside the frame on its right, the frame narrowed to make room.
struct LegendPlace {
  bool drawn = false;    // the panel has a legend
  bool outside = false;  // no corner was free: right of the frame
  double left = 0, right = 0, bottom = 0, top = 0;  // the legend's box (beyond 1 when outside)
  int covered = 0;       // curve points (and points along each segment) under the box
  int columns = 1;       // entries side by side when one column would be too tall for the frame
};

// The page as it is drawn: each panel's frame in page fractions and its legend.
struct PanelLayout {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // the frame, page fractions from the bottom left
  double yMax = 0;                         // the y axis's top (above the panel's when the legend needs room)
  LegendPlace legend;
};
std::vector<PanelLayout> LayOutFigure(const Figure& figure);

// The layout as a table for the CSV: one row per panel with its frame and legend box, so that a
// test (or a user) can check what the picture shows without looking at it.
struct CsvTable;
CsvTable LayoutTable(const Figure& figure);

// Notes that say how the effect's stages run, for the figures that show part of the chain.
inline constexpr const char* kChainNote =
    "The effect runs the 3D stage (crossfeed), then the automatic volume, then the convolution with the "
    "filters, then the channel and master gains.";

// Draws the figure into `path` in the format of its extension; the file appears only when
// complete. Throws UsageError for a bad extension and Failure when the file cannot be written.
void DrawFigure(const Figure& figure, const std::string& path);

}  // namespace tarvok
