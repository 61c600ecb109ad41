// tarvok plot preset: magnitude, group delay and impulse response of a preset file's filters, one
// column per channel and one curve per rate; bypassed channels marked, their filters as not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/plot/plot_output.h"

namespace tarvok {

struct PresetPlotRequest {
  std::string file;           // the preset file
  std::vector<int> channels;  // --channel, empty: all
  uint32_t rate = 0;          // --rate, 0: all
  PlotOutput output;
};

// Throws UsageError (no such channel, no filter at the rate, a bad output) before writing, or
// Failure (the file cannot be read or parsed, an output cannot be written).
void PlotPreset(const PresetPlotRequest& request);

}  // namespace tarvok
