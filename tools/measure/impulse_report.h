// What impulse (and measure, which ends with it) says about the responses it found: the window,
// and per channel the first sound, the peak, the signal-to-noise ratio, the harmonic products
// and the clock drift (a drift beyond the limit that was kept is warned about on stderr).
#pragma once

#include <string>

#include "tools/measure/impulse_extraction.h"

namespace tarvok {

// --window-ms and --pre-ms into `options`; throws UsageError naming the option when out of range.
void SetImpulseWindow(double windowMs, double preMs, ImpulseOptions* options);

// Prints the report of `result`, written to `output` from `recordingName`.
void PrintImpulseReport(const std::string& output, const std::string& recordingName, const ImpulseResult& result,
                        double windowMs);

}  // namespace tarvok
