#include "tools/machine/installed_preset.h"

#include "platform/com.h"

#include "audio_engine/registry_access.h"
#include "platform/registry.h"
#include "tools/machine/machine.h"

namespace tarvok {

InstalledPreset FindInstalledPreset(const WideString& endpointGuid) {
  InstalledPreset preset;
  if (auto bytes = ReadBinary(HKEY_LOCAL_MACHINE, kPresetsPath, kDefaultPresetValue)) {
    preset.found = true;
    preset.where = RegistryPathText(HKEY_LOCAL_MACHINE, kPresetsPath) + " \"Default\"";
    preset.bytes = std::move(*bytes);
    return preset;
  }
  if (endpointGuid.empty()) return preset;
  const WideString path = EndpointFxPropertiesPath(endpointGuid);
  if (auto bytes = ReadBinary(HKEY_LOCAL_MACHINE, path, kEndpointPresetValue)) {
    preset.found = true;
    preset.where = RegistryPathText(HKEY_LOCAL_MACHINE, path) + " \"" + platform::Utf16ToUtf8(kEndpointPresetValue) + "\"";
    preset.bytes = std::move(*bytes);
  }
  return preset;
}

std::string PlacePreset(const std::vector<unsigned char>& bytes, const std::string& endpoint, const std::string& machine) {
  if (endpoint.empty()) {
    WriteBinary(HKEY_LOCAL_MACHINE, kPresetsPath, kDefaultPresetValue, bytes);
    return RegistryPathText(HKEY_LOCAL_MACHINE, kPresetsPath) + " \"Default\"";
  }
  const WideString guid = machine.empty() ? NormalizeEndpointGuid(endpoint) : ChooseEndpoint(endpoint, machine);
  const WideString path = EndpointFxPropertiesPath(guid);
  WriteBinary(HKEY_LOCAL_MACHINE, path, kEndpointPresetValue, bytes);
  return RegistryPathText(HKEY_LOCAL_MACHINE, path) + " \"" + platform::Utf16ToUtf8(kEndpointPresetValue) + "\"";
}

#if !defined(_WIN32)
std::string PresetRegistryFileText(const std::vector<unsigned char>& bytes, const std::string& endpoint) {
  platform::registry::Reset();
  PlacePreset(bytes, endpoint, "");
  const std::string key =
      endpoint.empty() ? RegistryPathText(HKEY_LOCAL_MACHINE, kPresetsPath)
                       : RegistryPathText(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(NormalizeEndpointGuid(endpoint)));
  return platform::registry::ExportText(key);
}
#endif  // !_WIN32

}  // namespace tarvok
