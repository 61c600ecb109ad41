/*
 * Writes the effect's settings, its default preset and, outside Windows, render endpoints into the
 * registry. WriteSettings sends its five values one by one through WriteSetting, so a throw
 * part-way leaves the earlier ones written.
 */
#include "audio_engine/machine_builder.h"

#include "audio_engine/machine_keys.h"
#include "audio_engine/registry_access.h"
#include "platform/mmdevice.h"

namespace tarvok {

#if !defined(_WIN32)
bool AddEndpoint(const WideString& guid, std::optional<uint32_t> speakerMode,
                 std::optional<uint32_t> bypassRequest) {
  if (!platform::devices::AddRenderEndpoint(guid)) return false;
  // The test is for presence, not value: a speaker mode of 0 is still written, while an absent one
  // leaves the registry value alone.
  if (speakerMode) WriteDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(guid), kSpeakerModeValue, *speakerMode);
  if (bypassRequest) {
    WriteDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(guid), kBypassRequestValue, *bypassRequest);
  }
  return true;
}
#endif

void WriteSettings(const SettingsValues& settings) {
  WriteSetting(kEnabledValue, settings.enabled);
  WriteSetting(kThreeDValue, settings.threeD);
  WriteSetting(kAutoVolumeValue, settings.autoVolume);
  WriteSetting(kSoundTargetValue, settings.soundTarget);
  WriteSetting(kDisableSpeakerModeMonitoringValue, settings.disableSpeakerModeMonitoring);
}

void WriteSetting(const WCHAR* name, DWORD value) { WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, name, value); }

void WriteDefaultPreset(const std::vector<unsigned char>& bytes) {
  WriteBinary(HKEY_LOCAL_MACHINE, kPresetsPath, kDefaultPresetValue, bytes);
}

}  // namespace tarvok
