// TRANSITIONAL: the old names of registry_layout.h's constants, until every user has moved over.
#pragma once

#include "apo/settings/registry_layout.h"
#include "audio_engine/endpoint_keys.h"

namespace tarvok {

inline constexpr const WCHAR* kSettingsPath = kSettingsKeyPath.Wide();
inline constexpr const WCHAR* kEnabledValue = kEnabledSetting.name.Wide();
inline constexpr const WCHAR* kThreeDValue = kThreeDSetting.name.Wide();
inline constexpr const WCHAR* kAutoVolumeValue = kAutoVolumeSetting.name.Wide();
inline constexpr const WCHAR* kSoundTargetValue = kSoundTargetSetting.name.Wide();
inline constexpr const WCHAR* kDisableSpeakerModeMonitoringValue = kDisableSpeakerModeMonitoringSetting.name.Wide();
inline constexpr const WCHAR* kPresetsPath = kPresetsKeyPath.Wide();
inline constexpr const WCHAR* kDefaultPresetValue = ::kDefaultPresetValue.Wide();
inline constexpr const WCHAR* kEndpointPresetValue = ::kEndpointPresetValue.Wide();
inline constexpr const WCHAR* kSpeakerModeValue = ::kSpeakerModeValue.Wide();
inline constexpr const WCHAR* kBypassRequestValue = ::kBypassRequestValue.Wide();

}  // namespace tarvok
