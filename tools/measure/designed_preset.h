// A designed correction as a preset, ready to install or save.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

struct CorrectionDesign;

// The preset of `design`'s filters, channel N of the measurement `responsePath` (at `measuredRate`)
// as preset channel N-1, at unity gains, each filter's source naming the measurement.
std::vector<unsigned char> DesignedPreset(const CorrectionDesign& design, int measuredRate,
                                          const std::string& responsePath);

}  // namespace tarvok
