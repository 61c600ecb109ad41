// Everything one slot build is made from, handed to the builder by the controller: the preset,
// the format the stages are prepared for, and what the switches and the sound target decide.
// The builder reads nothing else about the effect.
#pragma once

#include <cstdint>

#include "apo/engine/stages/chain_stage.h"

class Preset;

struct BuildRequest {
  // The effect's preset (fixed for the engine's life), null for none: the build then bypasses.
  const Preset* preset = nullptr;
  // The locked stream's rate, buffer size and width; before a lock, the rate the effect last
  // reported and no size or width.
  StageFormat format;
  bool bypassed = false;          // pass-through filters and no stereo stages
  bool threeDActive = false;      // run the 3D stage
  bool autoVolumeActive = false;  // run the automatic volume stage (where the rate allows)
  bool withTargetCurve = false;   // the 3D switch is on: filters carry the target curve
  int32_t soundTarget = -1;       // the target curve's index, anything outside 0 to 4 flat
};

// Where a build takes its request from: read under the build lock, so that of two builds that
// race, the later one sees every change the earlier one missed.
class BuildRequestSource {
 public:
  virtual BuildRequest CurrentRequest() const = 0;

 protected:
  ~BuildRequestSource() = default;
};
