// Writes a machine for the effect into the process's registry, as the system, the control
// application and other software leave it: render endpoints with their effect values, the
// settings, the stored preset. (Registering the module is EffectModule's.) Every writer creates
// the keys it needs and throws Failure naming the key when the registry refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "platform/win32.h"

namespace tarvok {

// The five settings as the control application writes them; the defaults are the effect's own.
struct SettingsValues {
  DWORD enabled = kEnabledSetting.absent;
  DWORD threeD = kThreeDSetting.absent;
  DWORD autoVolume = kAutoVolumeSetting.absent;
  DWORD soundTarget = kSoundTargetSetting.absent;
  DWORD disableSpeakerModeMonitoring = kDisableSpeakerModeMonitoringSetting.absent;
};

#if !defined(_WIN32)
// An active render endpoint `guid` (braced) with its property stores; the speaker mode and the
// bypass request are written to its effect property store key when given. False when the platform refuses
// the endpoint (nothing is written then). Windows has its own devices.
bool AddEndpoint(const WideString& guid, std::optional<uint32_t> speakerMode,
                 std::optional<uint32_t> bypassRequest);
#endif

// All five values, in the settings key.
void WriteSettings(const SettingsValues& settings);
// One REG_DWORD value in the settings key, as the control application changes a single setting.
void WriteSetting(const SettingLayout& setting, DWORD value);
// The same under any name (a test's value the effect does not know, say).
void WriteSetting(const WCHAR* name, DWORD value);

// The stored preset value, which the effect reads before any endpoint's own.
void WriteDefaultPreset(const std::vector<unsigned char>& bytes);

}  // namespace tarvok
