// The level of the signal between the effect's stages during a render, so that a user sees where
// it goes beyond full scale: the 3D crossfeed and the automatic volume run before the filters,
// and the filters' boosts come last.
//
// Measured around the module, never inside it: the same input is rendered again by a fresh
// instance of the effect, on the same machine but with a preset whose records pass channels 0
// and 1 through unfiltered (bypassed, at 0 dB, the master gain kept), so that its output is the
// signal the filters get; with the automatic volume also off, the signal the 3D stage hands on.
// The render's own output is the last boundary. Each extra render changes the process's registry
// (never the machine file), so it runs after the render, once its report is complete; the render
// asks for them when its output clipped, or when told to (--stage-levels).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/machine/stage_report.h"

namespace tarvok {

class JsonWriter;

struct BoundaryLevel {
  std::string name;             // where in the chain, e.g. "before the filters"
  double peakDb = 0.0;          // largest magnitude there, dBFS (-inf: silence)
  int64_t beyondFullScale = 0;  // samples with a magnitude above 1.0 there
};

struct StageLevels {
  std::vector<BoundaryLevel> boundaries;  // in chain order, the output not among them
  std::string notMeasured;                // why they were not measured; "" when they were or none apply
};

struct StageLevelRequest {
  std::string input;        // the rendered file (read again from its start)
  WideString endpoint;      // the endpoint the render ran on
  int64_t bufferFrames = 0; // as the render's buffers
  bool settingChanges = false;  // the render changed settings while it ran (--at)
  StageReport stages;       // what ran
};

StageLevels MeasureStageLevels(const StageLevelRequest& request);

// "level      before the filters: peak -0.10 dBFS, 0 samples beyond full scale" lines.
std::string StageLevelsText(const StageLevels& levels);
void StageLevelsJson(const StageLevels& levels, JsonWriter& json);

}  // namespace tarvok
