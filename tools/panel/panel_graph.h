// A graph as the page draws it: curves over one shared abscissa, as JSON. Values that are not
// finite are written as null: a curve that does not reach that point.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

class JsonWriter;

struct GraphCurve {
  std::string name;       // the legend's text
  std::vector<double> y;  // one per abscissa value
};

// A range of the abscissa drawn shaded behind the curves (e.g. where a design does not correct).
struct GraphSpan {
  double from = 0;
  double to = 0;
};

struct Graph {
  std::string title;
  std::string xLabel;
  std::string yLabel;
  bool logX = false;             // a frequency axis
  std::vector<double> x;         // shared by every curve
  std::vector<GraphCurve> curves;
  std::vector<GraphSpan> spans;  // shaded, all under one legend entry
  std::string spanLabel;         // that entry's text
};

void WriteGraph(JsonWriter& json, const Graph& graph);

// The frequencies the page's response graphs use: 10 Hz to `highestHz`, 24 points per octave.
std::vector<double> GraphFrequencies(double highestHz);

}  // namespace tarvok
