// Where the effect's configuration lives in a machine's registry: the settings the control
// application writes, the stored preset, and the values of an endpoint's FxProperties key.
#pragma once

#include "audio_engine/endpoint_keys.h"
#include "platform/win32.h"

namespace tarvok {

// The settings key under HKEY_LOCAL_MACHINE and its five values.
inline constexpr const WCHAR* kSettingsPath = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings");
inline constexpr const WCHAR* kEnabledValue = WIDE("TarvokEnabled");
inline constexpr const WCHAR* kThreeDValue = WIDE("Tarvok3dEnabled");
inline constexpr const WCHAR* kAutoVolumeValue = WIDE("TarvokAutoVolumeEnabled");
inline constexpr const WCHAR* kSoundTargetValue = WIDE("3DSoundTarget");
inline constexpr const WCHAR* kDisableSpeakerModeMonitoringValue = WIDE("DisableSpeakerModeMonitoring");
// The preset key under HKEY_LOCAL_MACHINE and its value.
inline constexpr const WCHAR* kPresetsPath = WIDE("Software\\Mirelund\\TARVOKAPO\\Presets");
inline constexpr const WCHAR* kDefaultPresetValue = WIDE("Default");
// Values of an endpoint's FxProperties key.
inline constexpr const WCHAR* kEndpointPresetValue = WIDE("{321916e4-8ccb-47bd-930b-3faa1e517490},0");
inline constexpr const WCHAR* kSpeakerModeValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6");
inline constexpr const WCHAR* kBypassRequestValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26");

}  // namespace tarvok
