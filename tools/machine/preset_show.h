// tarvok preset show: what the effect will use of a preset file or of the preset installed on a
// machine (channels, gains, filters per rate, where each came from, the bass the high rates keep,
// its loudest filter), and in text the stages that would run beside it.
#pragma once

#include <string>

namespace tarvok {

struct PresetShowRequest {
  std::string file;      // preset file, or
  std::string registry;  // machine file to find the installed preset in
  std::string endpoint;  // endpoint whose property is the fallback
  bool json = false;     // as JSON (the preset's own notes only)
};

// Throws UsageError (both or neither of FILE and --registry) before reading, Failure (the file or
// machine cannot be read, no preset installed, an invalid preset: its offset named).
void ShowPreset(const PresetShowRequest& request);

}  // namespace tarvok
