// Where a plot command writes (a picture, its data as CSV, or both) and how big, checked before
// any work so that a bad option costs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/plot/plot_csv.h"
#include "tools/plot/plot_figure.h"

namespace tarvok {

inline constexpr uint32_t kDefaultPlotRate = 48000;  // the stream rate a plot assumes unless told

struct PlotOutput {
  std::string picture;  // -o: .png, .svg or .pdf; empty: none
  std::string csv;      // --csv; empty: none
  std::string size;     // --size WxH; empty: the command's own size
};

// Throws UsageError naming `command` when neither output is given, or naming the picture or the
// size when it is wrong; fills the figure's page size from --size (left as it is otherwise).
void CheckPlotOutput(const PlotOutput& output, const std::string& command, Figure& figure);

// Throws UsageError unless the stream rate is 8000 to 384000 Hz.
void CheckPlotRate(uint32_t rate);

// Writes the tables (and the figure's layout table after them) and the picture asked for.
void WritePlotOutput(const PlotOutput& output, const Figure& figure, std::vector<CsvTable> tables);

}  // namespace tarvok
