// What the effect will not do for a stream that a user would expect it to: one line each, for
// standard error and the summary's JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/machine/stage_report.h"

namespace tarvok {

// Warnings for a stream whose stages are `stages`: each from the same plan that the stage list
// and the JSON come from.
std::vector<std::string> StreamWarnings(const StageReport& stages);

}  // namespace tarvok
