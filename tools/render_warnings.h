// What the effect will not do for a stream that a user would expect it to: one line each, for
// standard error and the summary's JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apo/dsp/wisdom_format.h"
#include "tools/stage_report.h"

namespace tarvok {

// Warnings for a stream whose stages are `stages`: each from the same plan that the stage list
// and the JSON come from.
std::vector<std::string> StreamWarnings(const StageReport& stages);

// The machine's stored FFTW wisdom as it was found (`found`, judged as the effect judges it before
// it plans): one line saying why it was ignored and what became of it, or empty when there was
// none or it proved itself. `remade`: the render's registration stored new wisdom in its place.
std::string StoredWisdomWarning(WisdomVerdict found, bool remade);

}  // namespace tarvok
