// tarvok plot design: the correction `tarvok design` would make of a measurement, drawn per
// channel: measured, target, filter and predicted result, the limits, and what stays uncorrected.
#pragma once

#include <string>

#include "tools/measure/correction_design.h"

namespace tarvok {

struct DesignPlotRequest {
  std::string response;          // the measured impulse responses
  std::string target = "flat";   // as --target gives it
  DesignOptions options;
  std::string picture;           // .png, .svg or .pdf; empty: none
  std::string csv;               // empty: none
};

// Throws UsageError (no output, a bad picture name or target) before any work, Failure when the
// measurement cannot be read or designed from, or an output written.
void PlotDesign(const DesignPlotRequest& request);

}  // namespace tarvok
