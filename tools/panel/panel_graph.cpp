/*
 * Writes a Graph as one JSON object for the page and supplies the frequency grid of the response
 * graphs. Curve lengths are not checked against x, so callers must keep them equal.
 */
#include "tools/panel/panel_graph.h"

#include "tools/base/json_writer.h"
#include "tools/plot/plot_analysis.h"

namespace tarvok {

void WriteGraph(JsonWriter& json, const Graph& graph) {
  json.BeginObject();
  json.Key("title").String(graph.title);
  json.Key("xLabel").String(graph.xLabel);
  json.Key("yLabel").String(graph.yLabel);
  json.Key("logX").Bool(graph.logX);
  json.Key("x").BeginArray();
  for (double x : graph.x) json.Number(x);
  json.EndArray();
  json.Key("curves").BeginArray();
  for (const GraphCurve& curve : graph.curves) {
    json.BeginObject().Key("name").String(curve.name).Key("y").BeginArray();
    for (double y : curve.y) json.Number(y);
    json.EndArray().EndObject();
  }
  json.EndArray();
  json.Key("spans").BeginArray();
  for (const GraphSpan& span : graph.spans) {
    // Empty or reversed spans are dropped here, so callers may add them unchecked: 20 to 20 Hz
    // writes nothing, 10 to 20 Hz writes [10, 20].
    if (span.to > span.from) json.BeginArray().Number(span.from).Number(span.to).EndArray();
  }
  json.EndArray();
  json.Key("spanLabel").String(graph.spanLabel);
  json.EndObject();
}

std::vector<double> GraphFrequencies(double highestHz) { return LogFrequencies(kLowestHz, highestHz, 24); }

}  // namespace tarvok
