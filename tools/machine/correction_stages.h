// What the effect's other stages do to a measured correction with a machine's settings: the 3D
// stage and the automatic volume both act on what the loudspeakers get, so a correction measured
// and designed for the loudspeakers alone holds only with them off.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace tarvok {

// One line per stage that acts besides the correction (or one saying none does), read from the
// process's registry with the effect's rules for `endpointGuid` (empty: the stored preset's
// machine without an endpoint). `machine` is the machine file named in the hint that switches
// them off (empty: a placeholder; unused where the tool works on the computer's own registry).
std::vector<std::string> OtherStagesText(const WideString& endpointGuid, const std::string& machine);

// The endpoint whose values decide the stages: `requested` (which must exist on `machine`), else
// the first active render endpoint, else none.
WideString StageEndpoint(const std::string& requested, const std::string& machine);

// Sets up the process's registry for the correction alone: the effect on, the 3D stage and the
// automatic volume off.
void SwitchToCorrectionOnly();

}  // namespace tarvok
