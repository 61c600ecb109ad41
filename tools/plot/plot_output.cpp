/*
 * Checks a plot command's output options up front, storing a given page size in the figure, and at
 * the end writes the CSV tables before the picture.
 */
#include "tools/plot/plot_output.h"

#include <cstdio>

#include "tools/base/tool_error.h"

namespace tarvok {

void CheckPlotOutput(const PlotOutput& output, const std::string& command, Figure& figure) {
  if (output.picture.empty() && output.csv.empty()) throw UsageError(command + ": give -o PICTURE, --csv FILE or both");
  // Called only for its throw; the format it returns is not kept.
  if (!output.picture.empty()) PictureFormatOf(output.picture);
  if (output.size.empty()) return;
  int width = 0, height = 0;
  char extra = 0;
  // The trailing %c catches leftovers: 1200x900 converts exactly two items, 1200x900px converts
  // three and 1200 only one, so the last two are refused.
  if (std::sscanf(output.size.c_str(), "%dx%d%c", &width, &height, &extra) != 2 || width < 300 || height < 200 ||
      width > 8000 || height > 8000) {
    throw UsageError("--size " + output.size + ": expected WIDTHxHEIGHT, 300x200 to 8000x8000");
  }
  figure.widthPixels = width;
  figure.heightPixels = height;
}

void CheckPlotRate(uint32_t rate) {
  if (rate < 8000 || rate > 384000) throw UsageError("--rate " + std::to_string(rate) + ": must be 8000 to 384000 Hz");
}

void WritePlotOutput(const PlotOutput& output, const Figure& figure, std::vector<CsvTable> tables) {
  tables.push_back(LayoutTable(figure));
  if (!output.csv.empty()) WriteCsv(tables, output.csv);
  if (!output.picture.empty()) DrawFigure(figure, output.picture);
}

}  // namespace tarvok
