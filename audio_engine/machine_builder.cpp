#include "audio_engine/machine_builder.h"

#include "audio_engine/registry_access.h"
#include "platform/mmdevice.h"

namespace tarvok {

#if !defined(_WIN32)
bool AddEndpoint(const WideString& guid, std::optional<uint32_t> speakerMode,
                 std::optional<uint32_t> bypassRequest) {
  if (!platform::devices::AddRenderEndpoint(guid)) return false;
  const WideString fx = EndpointFxPropertiesKeyPath(guid);
  if (speakerMode) WriteDword(HKEY_LOCAL_MACHINE, fx, kSpeakerModeValue.Wide(), *speakerMode);
  if (bypassRequest) WriteDword(HKEY_LOCAL_MACHINE, fx, kBypassRequestValue.Wide(), *bypassRequest);
  return true;
}
#endif

void WriteSettings(const SettingsValues& settings) {
  WriteSetting(kEnabledSetting, settings.enabled);
  WriteSetting(kThreeDSetting, settings.threeD);
  WriteSetting(kAutoVolumeSetting, settings.autoVolume);
  WriteSetting(kSoundTargetSetting, settings.soundTarget);
  WriteSetting(kDisableSpeakerModeMonitoringSetting, settings.disableSpeakerModeMonitoring);
}

void WriteSetting(const SettingLayout& setting, DWORD value) { WriteSetting(setting.name.Wide(), value); }

void WriteSetting(const WCHAR* name, DWORD value) { WriteDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), name, value); }

void WriteDefaultPreset(const std::vector<unsigned char>& bytes) {
  WriteBinary(HKEY_LOCAL_MACHINE, kPresetsKeyPath.Wide(), kDefaultPresetValue.Wide(), bytes);
}

}  // namespace tarvok
