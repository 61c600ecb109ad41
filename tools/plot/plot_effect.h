// tarvok plot effect: for channels 0 and 1, the filter the effect really loads at a rate with the
// machine's current settings beside the measured one, and the total with the channel and master gains.
#pragma once

#include <cstdint>
#include <string>

#include "tools/plot/plot_output.h"

namespace tarvok {

struct EffectPlotRequest {
  std::string registry;             // machine file; empty: the default machine
  std::string endpoint;             // render endpoint; empty: the first active one
  uint32_t rate = kDefaultPlotRate;  // the stream rate
  PlotOutput output;
};

// Throws UsageError (a bad rate or output, no such machine or endpoint) before any work, Failure
// when the machine cannot be read or an output written.
void PlotEffect(const EffectPlotRequest& request);

}  // namespace tarvok
