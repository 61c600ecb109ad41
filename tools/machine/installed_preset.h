// The preset a machine gives the effect, found the way the effect looks for it when it starts:
// in the places of kPresetLookupOrder (registry_layout.h), the first that holds a REG_BINARY.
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

// `endpointGuid` may be empty: then only the stored preset value is looked at.
InstalledPreset FindInstalledPreset(const WideString& endpointGuid);

// Writes the preset into the process's registry: as the stored preset when `endpoint` is
// empty, else as the endpoint's preset property (the endpoint must exist on `machine`; with an
// empty `machine` any GUID will do). Returns the location in words. Throws UsageError or Failure.
std::string PlacePreset(const std::vector<unsigned char>& bytes, const std::string& endpoint, const std::string& machine);

#if !defined(_WIN32)
// A registry file (regedit format) that installs the preset on a Windows machine as PlacePreset
// would. Replaces the process's registry.
std::string PresetRegistryFileText(const std::vector<unsigned char>& bytes, const std::string& endpoint);
#endif

}  // namespace tarvok
