// The preset a machine gives the effect, found the way the effect looks for it when it starts:
// the "Default" value of the Presets key if it is a REG_BINARY, else the endpoint's preset
// property in its FxProperties key.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace tarvok {

struct InstalledPreset {
  bool found = false;               // some preset bytes were found
  std::string where;                // the registry location, for messages
  std::vector<unsigned char> bytes; // the stored form
};

// `endpointGuid` may be empty: then only the "Default" value is looked at.
InstalledPreset FindInstalledPreset(const WideString& endpointGuid);

}  // namespace tarvok
