// Figures drawn with PLplot through its cairo devices: a page of panels, each a set of curves on
// linear or logarithmic axes with grid lines, a legend and optional shaded spans. The library
// draws every axis, tick and label; this file only arranges panels and picks the look.
#pragma once

#include <string>
#include <vector>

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
  bool legend = true;           // draw the legend (inside, top right)
  bool legendBottomLeft = false; // inside, bottom left instead
};

// The left end of every frequency axis.
inline constexpr double kLowestHz = 10;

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

// Draws the figure into `path` in the format of its extension; the file appears only when
// complete. Throws UsageError for a bad extension and Failure when the file cannot be written.
void DrawFigure(const Figure& figure, const std::string& path);

}  // namespace tarvok
