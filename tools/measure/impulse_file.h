// tarvok impulse: a recording of the sweep turned into the loudspeaker's impulse response, written
// to a file, and the report on it.
#pragma once

#include <string>

#include "tools/measure/impulse_extraction.h"

namespace tarvok {

struct ImpulseFileRequest {
  std::string recording;   // the recording of the sweep
  std::string sweep;       // the sweep that was played
  std::string output;      // the response to write
  ImpulseOptions options;
  double windowMs = 500.0;  // length of the response kept
  double preMs = 1.0;       // kept before the earliest first sound
};

// Throws UsageError (a bad window) or Failure (a file cannot be read or written, a recording that
// holds no response or non-finite samples) before the response is written.
void WriteImpulseFile(const ImpulseFileRequest& request);

}  // namespace tarvok
