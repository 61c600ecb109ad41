/*
 * Finds, writes and exports the preset in the places where the effect looks for it. All three take
 * the key and the value name from PresetKeyPath and PresetValueName, so what PlacePreset writes is
 * what FindInstalledPreset reads.
 */
#include "tools/machine/installed_preset.h"

#include "platform/com.h"

#include "audio_engine/registry_access.h"
#include "platform/registry.h"
#include "tools/machine/machine.h"

namespace tarvok {

namespace {

// A place of the preset lookup as messages name it: the key and the value in quotes.
std::string PlaceText(PresetPlace place, const WideString& endpointGuid) {
  return RegistryPathText(HKEY_LOCAL_MACHINE, PresetKeyPath(place, endpointGuid)) + " \"" +
         PresetValueName(place).Text() + "\"";
}

}  // namespace

InstalledPreset FindInstalledPreset(const WideString& endpointGuid) {
  InstalledPreset preset;
  for (const PresetPlace place : kPresetLookupOrder) {
    // The endpoint's place has no key to look under without a GUID.
    if (place == PresetPlace::kEndpointProperty && endpointGuid.empty()) continue;
    auto bytes = ReadBinary(HKEY_LOCAL_MACHINE, PresetKeyPath(place, endpointGuid), PresetValueName(place).Wide());
    // A place that yields no binary value doesn't end the search; the next one is tried.
    if (!bytes) continue;
    preset.found = true;
    preset.where = PlaceText(place, endpointGuid);
    preset.bytes = std::move(*bytes);
    break;
  }
  return preset;
}

std::string PlacePreset(const std::vector<unsigned char>& bytes, const std::string& endpoint, const std::string& machine) {
  WideString guid;
  // With a machine, the endpoint must exist and its key's own spelling is used. Without one, the
  // GUID is only checked for form, so a preset can be written for an endpoint that isn't in this
  // registry.
  if (!endpoint.empty()) guid = machine.empty() ? NormalizeEndpointGuid(endpoint) : ChooseEndpoint(endpoint, machine);
  const PresetPlace place = endpoint.empty() ? PresetPlace::kDefaultValue : PresetPlace::kEndpointProperty;
  WriteBinary(HKEY_LOCAL_MACHINE, PresetKeyPath(place, guid), PresetValueName(place).Wide(), bytes);
  return PlaceText(place, guid);
}

#if !defined(_WIN32)
std::string PresetRegistryFileText(const std::vector<unsigned char>& bytes, const std::string& endpoint) {
  // Emptied first so that nothing from an earlier machine ends up in the export.
  platform::registry::Reset();
  PlacePreset(bytes, endpoint, "");
  const PresetPlace place = endpoint.empty() ? PresetPlace::kDefaultValue : PresetPlace::kEndpointProperty;
  // Must come out as the key PlacePreset just wrote, hence the same normalized GUID.
  const std::string key = RegistryPathText(
      HKEY_LOCAL_MACHINE, PresetKeyPath(place, endpoint.empty() ? WideString() : NormalizeEndpointGuid(endpoint)));
  return platform::registry::ExportText(key);
}
#endif  // !_WIN32

}  // namespace tarvok
