// Everything one slot build is made from, handed to the builder by the controller: what the
// stage plan decides from (the preset among it) and the format the stages are prepared for. The
// builder reads nothing else about the effect.
#pragma once

#include "apo/engine/stages/chain_stage.h"
#include "apo/engine/stages/stage_plan.h"

struct BuildRequest {
  // What the stage plan decides from (apo/engine/stages/stage_plan.h): the rate (the locked one,
  // else the one the effect last reported), the settings, the endpoint's reports and the effect's
  // preset (fixed for the engine's life, null for none).
  StageInputs stages;
  // What the stages are prepared for: the same rate, and the locked stream's buffer size and
  // width while one is locked (none before).
  StageFormat format;
};

// Where a build takes its request from: read under the build lock, so that of two builds that
// race, the later one sees every change the earlier one missed.
class BuildRequestSource {
 public:
  virtual BuildRequest CurrentRequest() const = 0;

 protected:
  ~BuildRequestSource() = default;
};
