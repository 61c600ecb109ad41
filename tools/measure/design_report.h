// tarvok design: a correction designed from measured impulse responses, written as a preset or
// as filter files, and the report on it (levels, delays, what stays uncorrected and why, how
// much bass each rate keeps).
#pragma once

#include <string>
#include <vector>

#include "tools/measure/correction_design.h"

namespace tarvok {

struct DesignRequest {
  std::string response;          // the measured impulse responses, one channel per loudspeaker
  std::string preset;            // the preset to write; empty: none
  std::string prefix;            // PREFIX-chC-RATE.wav filter files to write instead; empty: none
  std::string target = "flat";   // as --target gives it
  DesignOptions options;
};

// Designs, writes what is asked (every file or none) and prints the report; returns the designed
// preset's bytes. Throws UsageError (a bad target) or Failure (the measurement cannot be read or
// designed from, a file cannot be written).
std::vector<unsigned char> WriteDesign(const DesignRequest& request);

}  // namespace tarvok
