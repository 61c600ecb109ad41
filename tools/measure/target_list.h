// tarvok targets: the target curves the 3D stage shapes the filters toward (the sound target
// setting, 0 to 4), band by band as the effect sums them, and at a rate their summed response at
// a few frequencies, computed by the effect's own curve design.
#pragma once

#include <cstdint>

namespace tarvok {

// Prints the curves' bands, as text or JSON; with `rate` above 0 (1 to 384000 Hz) also each
// curve's response at that stream rate.
void PrintTargets(int64_t rate, bool asJson);

}  // namespace tarvok
