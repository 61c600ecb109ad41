#include "apo/settings/effect_settings.h"

#include <type_traits>

namespace {

// The DWORD stored under `name`, or false when the value is absent, not REG_DWORD or too long.
bool QueryDword(HKEY key, const WCHAR* name, DWORD* value) {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // A shorter REG_DWORD reads with its missing high bytes 0; a longer one failed the query.
  if (type != REG_DWORD) return false;
  *value = data;
  return true;
}

// Stores the new value in `field` and notifies when it differs; a missing value changes nothing.
template <typename T>
void ReadRow(HKEY key, const SettingLayout& setting, std::atomic<T>& field, bool notify,
             SettingsListener* listener, void (SettingsListener::*notification)()) {
  DWORD raw = 0;
  if (!QueryDword(key, setting.name.Wide(), &raw)) return;
  T value;
  if constexpr (std::is_same_v<T, bool>) {
    value = raw != 0;
  } else {
    value = static_cast<T>(raw);
  }
  if (field.load(std::memory_order_relaxed) == value) return;
  // Stored before the notification: the listener reads the new value from the object.
  field.store(value, std::memory_order_release);
  if (notify && listener != nullptr) (listener->*notification)();
}

}  // namespace

EffectSettings::EffectSettings(SettingsListener* listener, SettingsRecord& values)
    : listener(listener), values(values) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadSettings(key, false);
    RegCloseKey(key);
  }
}

void EffectSettings::ReadSettings(HKEY key, bool notify) {
  // Read in this order, which is also the order of the notifications.
  ReadRow(key, kEnabledSetting, values.enabled, notify, listener, &SettingsListener::OnEnabledChanged);
  ReadRow(key, kThreeDSetting, values.threeDEnabled, notify, listener, &SettingsListener::On3dEnabledChanged);
  ReadRow(key, kAutoVolumeSetting, values.autoVolumeEnabled, notify, listener,
          &SettingsListener::OnAutoVolumeEnabledChanged);
  ReadRow(key, kSoundTargetSetting, values.soundTarget, notify, listener, &SettingsListener::OnSoundTargetChanged);
  ReadRow(key, kDisableSpeakerModeMonitoringSetting, values.disableSpeakerModeMonitoring, notify, listener,
          &SettingsListener::OnSpeakerModeMonitoringChanged);
}

void EffectSettings::OnKeyChanged(HKEY key) { ReadSettings(key, true); }
