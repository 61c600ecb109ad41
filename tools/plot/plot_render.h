// The picture of a render: the input's and the output's long-term average spectra and their
// difference, and their levels over time with the gain between them, cross-fades shaded.
//
// The automatic volume's gain is observed from outside, as the output's short-term level minus
// the input's: the effect reports nothing about its gain, and this needs nothing but the two
// files. The difference also holds the correction filters' and the 3D stage's broadband gain,
// which stays constant while a preset is unchanged; what moves over time is the automatic volume.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

struct RenderPlotRequest {
  std::string input, output;       // the files rendered from and to
  std::string picture;             // .png, .svg or .pdf; empty: none
  std::string csv;                 // the data; empty: none
  std::vector<double> fadeStarts;  // seconds of the output where a cross-fade starts
  std::vector<std::string> fadeNames;  // what started each (may be shorter than fadeStarts)
  int width = 1400, height = 1000; // picture size
};

inline constexpr int kCrossFadeFrames = 8191;  // length of the effect's cross-fade

struct RenderSummary;
// The request for a finished render: its files, and a cross-fade at every applied setting change.
RenderPlotRequest RenderPlotRequestOf(const RenderSummary& summary, const std::string& picture, const std::string& csv);

// Reads both files and writes what the request asks for. Throws UsageError (different rates, a
// bad extension) or Failure (a file cannot be read or written) before any output appears.
void PlotRender(const RenderPlotRequest& request);

}  // namespace tarvok
