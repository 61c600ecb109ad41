/*
 * Looks up the stored preset in the registry, the machine-wide value first and the endpoint's own
 * second; the first one read wins. When neither is there, found stays false and no error is
 * raised.
 */
#include "tools/installed_preset.h"

#include "platform/com.h"

#include "audio_engine/registry_access.h"
#include "tools/machine.h"

namespace tarvok {

InstalledPreset FindInstalledPreset(const WideString& endpointGuid) {
  InstalledPreset preset;
  if (auto bytes = ReadBinary(HKEY_LOCAL_MACHINE, kPresetsPath, kDefaultPresetValue)) {
    preset.found = true;
    preset.where = RegistryPathText(HKEY_LOCAL_MACHINE, kPresetsPath) + " \"Default\"";
    preset.bytes = std::move(*bytes);
    return preset;
  }
  // Without a GUID there is no endpoint key to look in.
  if (endpointGuid.empty()) return preset;
  const WideString path = EndpointFxPropertiesPath(endpointGuid);
  if (auto bytes = ReadBinary(HKEY_LOCAL_MACHINE, path, kEndpointPresetValue)) {
    preset.found = true;
    preset.where = RegistryPathText(HKEY_LOCAL_MACHINE, path) + " \"" + platform::Utf16ToUtf8(kEndpointPresetValue) + "\"";
    preset.bytes = std::move(*bytes);
  }
  return preset;
}

}  // namespace tarvok
