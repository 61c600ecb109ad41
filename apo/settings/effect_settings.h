// The five registry switches that decide which stages of the effect run, and their reader.
//
// Threading: the constructor runs on the thread that initialises the effect; afterwards only the
// settings watcher's apply thread writes the record (through OnKeyChanged). Any thread, the
// real-time thread included, may read the record at any time without a lock: each value is an
// atomic word written whole. Notifications run on the thread that calls OnKeyChanged, after the
// changed value has been stored.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/settings/key_change_listener.h"
#include "apo/settings/registry_layout.h"
#include "platform/registry.h"

// What the engine is told when a re-read finds a value changed. The notifications carry no
// argument: the listener reads the new value from the EffectSettings object.
class SettingsListener {
 public:
  virtual ~SettingsListener() = default;
  virtual void OnEnabledChanged() = 0;
  virtual void On3dEnabledChanged() = 0;
  virtual void OnAutoVolumeEnabledChanged() = 0;
  virtual void OnSoundTargetChanged() = 0;
  virtual void OnSpeakerModeMonitoringChanged() = 0;
};

// The five values as last read from the settings key (registry_layout.h names them), each at its
// default until a read finds it. The engine keeps this record in its configuration; nothing else
// holds a copy.
struct SettingsRecord {
  std::atomic<bool> enabled{SwitchDefault(kEnabledSetting)};            // master switch
  std::atomic<bool> threeDEnabled{SwitchDefault(kThreeDSetting)};       // 3D stage and target curve
  std::atomic<bool> autoVolumeEnabled{SwitchDefault(kAutoVolumeSetting)};  // compressor stage
  std::atomic<int32_t> soundTarget{SoundTargetDefault()};               // curve 0..4, else none
  std::atomic<bool> disableSpeakerModeMonitoring{SwitchDefault(kDisableSpeakerModeMonitoringSetting)};
};

class EffectSettings : public KeyChangeListener {
 public:
  // Reads the settings key once into `values` if it can be opened (nobody is notified); a value
  // the key does not hold keeps what the record holds.
  EffectSettings(SettingsListener* listener, SettingsRecord& values);
  ~EffectSettings() override = default;

  EffectSettings(const EffectSettings&) = delete;
  EffectSettings& operator=(const EffectSettings&) = delete;

  // Reads the five values from `key` (which stays the caller's) in table order. A value that is
  // absent, not REG_DWORD or longer than four bytes leaves its field as it was. With `notify`,
  // each field that changes is stored and then reported to the listener, one call per field, so
  // that a listener told of a switch knows its value before was the opposite.
  void ReadSettings(HKEY key, bool notify);

  // Re-read with notifications; called by the settings watcher with its own handle of the key.
  void OnKeyChanged(HKEY key) override;

  SettingsListener* const listener;  // the engine to notify; not owned
  SettingsRecord& values;            // where the values are kept; not owned
};
