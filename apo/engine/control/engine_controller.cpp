// How setting changes and endpoint reports reach the signal path: the record holds the new value
// (the settings reader stores it, the endpoint reports are written here by exchange) and, when the
// change is audible, the builder is handed a request made from the record.
#include "apo/engine/control/engine_controller.h"

#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "apo/settings/registry_key_watcher.h"

namespace {

constexpr float kWatcherQuietPeriod = 0.25f;

int32_t AsFlag(bool value) { return value ? 1 : 0; }

// Whether flipping `flipped` back would change what `decides` says: the settings reader stores a
// switch only when it changes, so before its notification the switch held the opposite value.
bool FlipChanges(const Switches& now, bool Switches::*flipped, bool (Switches::*decides)() const) {
  Switches before = now;
  before.*flipped = !(now.*flipped);
  return (before.*decides)() != (now.*decides)();
}

}  // namespace

EngineController::EngineController(const Preset* preset, EngineConfig& config, SlotBuilder& builder)
    : preset(preset), config(config), builder(builder) {
  speakerModeWatcher = new SpeakerModeWatcher(static_cast<SpeakerModeFlagListener*>(this));
  bypassRequestWatcher = new BypassRequestWatcher(static_cast<BypassRequestFlagListener*>(this));
}

EngineController::~EngineController() {
  StopWatching();
  delete settings;
  settings = nullptr;
  delete speakerModeWatcher;
  speakerModeWatcher = nullptr;
  delete bypassRequestWatcher;
  bypassRequestWatcher = nullptr;
}

void EngineController::StartWatching(const WideString& deviceId) {
  if (settings == nullptr) settings = new EffectSettings(this, config.settings);
  if (settingsWatcher == nullptr) {
    settingsWatcher = new RegistryKeyWatcher(kSettingsKeyPath.Wide());
    settingsWatcher->quietPeriod = kWatcherQuietPeriod;
    settingsWatcher->AddListener(settings);
    settingsWatcher->Start();
  }
  if (endpointMonitor == nullptr) {
    endpointMonitor = new EndpointMonitor(deviceId, kWatcherQuietPeriod);
    endpointMonitor->AddListener(speakerModeWatcher);
    endpointMonitor->AddListener(bypassRequestWatcher);
    // Reports the endpoint's values once on this thread before the watcher's threads start.
    endpointMonitor->Start();
  }
}

bool EngineController::SettingsWatchEnded(DWORD milliseconds) const {
  return settingsWatcher == nullptr || settingsWatcher->ThreadsEnded(milliseconds);
}

void EngineController::StopWatching() {
  delete settingsWatcher;
  settingsWatcher = nullptr;
  delete endpointMonitor;
  endpointMonitor = nullptr;
}

void EngineController::Lock(const StreamFormat& format) {
  const UINT32 rate = format.sampleRate;
  config.lockedPeriodMicroseconds.store(
      rate == 0 ? 0 : static_cast<int64_t>(uint64_t{format.maxFrameCount} * 1000000u / rate),
      std::memory_order_release);
  config.lockedChannels.store(format.channelCount, std::memory_order_release);
  config.lockedMaxFrames.store(format.maxFrameCount, std::memory_order_release);
  config.lockedRate.store(rate, std::memory_order_release);
}

void EngineController::Unlock() { config.lockedRate.store(0, std::memory_order_release); }

BuildRequest EngineController::CurrentRequest() const {
  BuildRequest request;
  StageInputs& stages = request.stages;
  // While a stream is locked its rate, else the rate last reported.
  const UINT32 locked = config.lockedRate.load(std::memory_order_acquire);
  stages.sampleRate = locked != 0 ? locked : config.reportedRate.load(std::memory_order_acquire);
  // A relock at another width and the same rate builds nothing: the chain judges the width of
  // each buffer.
  stages.channels = kWidthPerBuffer;
  const Switches switches = config.ReadSwitches();
  stages.enabled = switches.enabled;
  stages.threeDEnabled = switches.threeD;
  stages.autoVolumeEnabled = switches.autoVolume;
  stages.soundTarget = config.settings.soundTarget.load(std::memory_order_acquire);
  // The speaker-mode report already says "allowed" while it is not watched (see
  // OnSpeakerModeMonitoringChanged), so the plan's bypass is the real-time chain's.
  stages.speakerModeWatched = true;
  stages.speakerModeAllowed = switches.speakerModeOk;
  stages.bypassRequested = switches.bypassRequested;
  stages.preset = preset;
  // The stages are sized for the locked stream while one is locked. The lock stores the size and
  // width before its rate, so they are at least that lock's.
  request.format.sampleRate = stages.sampleRate;
  if (locked != 0) {
    request.format.maxFrames = config.lockedMaxFrames.load(std::memory_order_acquire);
    request.format.channels = config.lockedChannels.load(std::memory_order_acquire);
  }
  return request;
}

void EngineController::OnEnabledChanged() {
  if (FlipChanges(config.ReadSwitches(), &Switches::enabled, &Switches::Bypassed)) ApplySettings();
}

void EngineController::On3dEnabledChanged() {
  if (FlipChanges(config.ReadSwitches(), &Switches::threeD, &Switches::ThreeDActive)) ApplySettings();
}

void EngineController::OnAutoVolumeEnabledChanged() {
  if (FlipChanges(config.ReadSwitches(), &Switches::autoVolume, &Switches::AutoVolumeActive)) ApplySettings();
}

void EngineController::OnSoundTargetChanged() { ApplySettings(); }

void EngineController::OnSpeakerModeMonitoringChanged() {
  const bool before = config.IsBypassed();
  if (config.settings.disableSpeakerModeMonitoring.load()) config.speakerModeOk.exchange(1);
  if (config.IsBypassed() != before) ApplySettings();
}

void EngineController::OnSpeakerModeFlagChanged(bool notAllowed) {
  if (config.settings.disableSpeakerModeMonitoring.load()) return;
  const bool before = config.IsBypassed();
  config.speakerModeOk.exchange(notAllowed ? 0 : 1);
  if (config.IsBypassed() != before) ApplySettings();
}

void EngineController::OnBypassRequestFlagChanged(bool requested) {
  const bool before = config.IsBypassed();
  config.bypassRequested.exchange(AsFlag(requested));
  if (config.IsBypassed() != before) ApplySettings();
}
