// The engine's control plane: owns the settings reader and the two watchers (with their threads)
// that report changes, keeps the configuration record (the reader stores the settings in it, the
// endpoint reports and the locked format are written here), and asks the slot builder for a new
// slot whenever a change alters what the signal path does, handing it the request the build is
// made from: the stage plan's inputs (the settings, the endpoint reports and the rate, read from
// the record, and the effect's preset, held here) and the format the stages are prepared for.
//
// Threading: StartWatching, Lock, Unlock and StopWatching run on the thread that drives the
// effect. The SettingsListener operations run on the settings watcher's apply thread, the flag
// listeners on the endpoint monitor's apply thread (and once on the StartWatching thread); two
// of them can run at once. Each flag is one atomic word written by exchange; the builder
// serialises the builds they cause. Nothing here runs on the real-time thread.
#pragma once

#include <string>

#include "apo/engine/builder/slot_builder.h"
#include "apo/engine/chain/engine_config.h"
#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"

class EffectSettings;
class EndpointMonitor;
class Preset;
class RegistryKeyWatcher;

// The controller listens to two endpoint watchers through the same interface; these two bases
// give each watcher its own entry point.
class SpeakerModeFlagListener : public EndpointFlagListener {
 public:
  void OnFlagChanged(bool flag) final { OnSpeakerModeFlagChanged(flag); }

 protected:
  virtual void OnSpeakerModeFlagChanged(bool notAllowed) = 0;
};

class BypassRequestFlagListener : public EndpointFlagListener {
 public:
  void OnFlagChanged(bool flag) final { OnBypassRequestFlagChanged(flag); }

 protected:
  virtual void OnBypassRequestFlagChanged(bool requested) = 0;
};

class EngineController final : public SettingsListener,
                               public SpeakerModeFlagListener,
                               public BypassRequestFlagListener,
                               public BuildRequestSource {
 public:
  // Creates the two endpoint value watchers; nothing watches yet. `preset` (null for none) is
  // the effect's, alive and unchanged as long as the controller.
  EngineController(const Preset* preset, EngineConfig& config, SlotBuilder& builder);
  ~EngineController() override;
  EngineController(const EngineController&) = delete;
  EngineController& operator=(const EngineController&) = delete;

  // Reads the settings once into the record, then starts the settings watcher and
  // the endpoint monitor for `deviceId`; the monitor reports both endpoint values once on this
  // thread. Parts that exist are kept.
  void StartWatching(const WideString& deviceId);
  // Stops and destroys both watchers and their threads: no notification arrives afterwards.
  void StopWatching();
  // True once the settings watcher's threads have ended by themselves (its key could not be
  // opened), waiting up to `milliseconds`; true without a watcher.
  bool SettingsWatchEnded(DWORD milliseconds) const;

  // The stream's format for every build until Unlock.
  void Lock(const StreamFormat& format);
  void Unlock();

  // Builds a slot from the record as it is now.
  void ApplySettings() { builder.Apply(*this); }
  BuildRequest CurrentRequest() const override;

  // The settings object listened to (null before StartWatching).
  EffectSettings* Settings() const { return settings; }

  // SettingsListener.
  void OnEnabledChanged() override;
  void On3dEnabledChanged() override;
  void OnAutoVolumeEnabledChanged() override;
  void OnSoundTargetChanged() override;
  void OnSpeakerModeMonitoringChanged() override;

 protected:
  // EndpointFlagListener, once per watcher.
  void OnSpeakerModeFlagChanged(bool notAllowed) override;
  void OnBypassRequestFlagChanged(bool requested) override;

 private:
  const Preset* preset;                                // not owned; what every build filters with
  EngineConfig& config;                                // the engine's record
  SlotBuilder& builder;                                // builds what the record asks for
  RegistryKeyWatcher* settingsWatcher = nullptr;       // owned; watches the settings key
  EffectSettings* settings = nullptr;                  // owned; reads the settings into the record
  EndpointMonitor* endpointMonitor = nullptr;          // owned; watches the endpoint's effect property store
  SpeakerModeWatcher* speakerModeWatcher = nullptr;    // owned; reports to the speaker-mode listener
  BypassRequestWatcher* bypassRequestWatcher = nullptr;  // owned; reports to the bypass listener
};
