// tarvok design --install: the designed preset installed on a machine with the 3D stage and the
// automatic volume off (the correction alone), and what else would run beside the correction.
#pragma once

#include <string>

#include "tools/measure/design_report.h"

namespace tarvok {

// Designs and writes as WriteDesign does; with `install`, then places the preset and switches on
// `machine` (a machine file that must exist; empty: this computer's own registry) in one write.
// Says last which other stages run beside the correction: on the machine, or with the effect's
// default settings when nothing was installed.
void DesignForMachine(const DesignRequest& request, const std::string& machine, bool install);

}  // namespace tarvok
