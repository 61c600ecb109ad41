// Which of the effect's stages a machine's settings switch on for a stream, read from the
// registry with the effect's rules (the tool sees the effect only through COM, so this is what
// the settings ask for, not a look inside the effect).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace tarvok {

class JsonWriter;

struct StageReport {
  bool bypassed = false;          // the whole own processing is off
  std::string bypassReason;       // why, when bypassed
  bool correction[2] = {false, false};  // channels 0 and 1 get a preset filter
  bool threeD = false;            // the 3D stage runs
  int32_t soundTarget = -1;       // the target curve, 0..4, else none
  bool autoVolume = false;        // the automatic volume stage runs
  std::string presetWhere;        // where the preset came from, or "none"
  bool presetValid = true;        // the preset parsed

  std::string Text() const;       // one line, e.g. "correction (ch 0, 1), 3D (no target curve), auto volume"
  void Json(JsonWriter& json) const;
};

// The stages for a stream of `channels` at `sampleRate` on the endpoint `endpointGuid`, from the
// current registry. A one-channel stream has no stereo stages (3D, automatic volume).
StageReport ReportStages(const WideString& endpointGuid, uint32_t sampleRate, int channels);

}  // namespace tarvok
