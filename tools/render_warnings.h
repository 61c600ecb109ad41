// What the effect will not do for a stream that a user would expect it to: one line each, for
// standard error and the summary's JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/stage_report.h"

namespace tarvok {

// The stages that switch themselves off or change at a rate: the automatic volume (off where it
// has no band filters) and the 3D stage (the 48000 Hz crossfeed filters where it has none).
bool AutoVolumeRunsAt(uint32_t sampleRate);
bool CrossfeedTunedFor(uint32_t sampleRate);

// Warnings for a stream of `channels` at `sampleRate` on `endpointGuid`, from the current registry
// and the stages it switches on.
std::vector<std::string> StreamWarnings(const WideString& endpointGuid, uint32_t sampleRate, int channels,
                                        const StageReport& stages);

}  // namespace tarvok
