// Which of the effect's stages run for a stream on a machine, and why the others do not: the
// settings, the endpoint's values and the preset read from the registry as the effect reads
// them, turned into stages by the effect's own stage plan (apo/engine/stages/stage_plan.h). The render's
// report and JSON, its warnings, live, plot effect and the panel all say what this one plan says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "apo/engine/stages/stage_plan.h"
#include "platform/win32.h"

namespace tarvok {

class JsonWriter;

struct StageReport {
  StagePlan plan;                        // what the effect runs
  std::shared_ptr<const Preset> preset;  // the preset the plan points into (empty when none is installed)
  std::string presetWhere;               // where the preset came from, or "none"
  size_t presetBytes = 0;                // the stored form's size, and a digest of it: an
  size_t presetDigest = 0;               // unchanged preset is not parsed again

  bool Bypassed() const { return plan.Bypassed(); }
  bool ThreeD() const { return plan.threeD == StageUse::kRuns; }
  bool AutoVolume() const { return plan.autoVolume == StageUse::kRuns; }
  bool PresetFound() const { return presetWhere != "none"; }
  bool PresetValid() const { return !preset->invalid; }
  std::string BypassReason() const;  // why, when bypassed; else empty

  std::string Text() const;  // one line, e.g. "correction (channel 0 and 1), 3D (no target curve), auto volume"
  void Json(JsonWriter& json) const;
};

// The stages for a stream of `channels` at `sampleRate` on the endpoint `endpointGuid`, from the
// current registry. With an `earlier` report whose preset is still the installed one, the new
// report shares that preset instead of parsing it again (a stored preset can be large).
StageReport ReportStages(const WideString& endpointGuid, uint32_t sampleRate, int channels,
                         const StageReport* earlier = nullptr);

}  // namespace tarvok
