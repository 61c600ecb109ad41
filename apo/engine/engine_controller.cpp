// How setting changes and endpoint reports reach the signal path: a flag written by exchange,
// and, when the change is audible, a new slot built from the record.
#include "apo/engine/engine_controller.h"

#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "apo/settings/registry_key_watcher.h"

namespace {

// The settings watcher and the endpoint monitor both get this one value.
constexpr float kWatcherQuietPeriod = 0.25f;

int32_t AsFlag(bool value) { return value ? 1 : 0; }

}  // namespace

EngineController::EngineController(EngineHost* host, EngineConfig& config, SlotBuilder& builder)
    : host(host), config(config), builder(builder) {
  // Each watcher is handed a different base of this object. The two bases share one listener
  // interface, so the cast decides whether a report ends in OnSpeakerModeFlagChanged or in
  // OnBypassRequestFlagChanged.
  speakerModeWatcher = new SpeakerModeWatcher(static_cast<SpeakerModeFlagListener*>(this));
  bypassRequestWatcher = new BypassRequestWatcher(static_cast<BypassRequestFlagListener*>(this));
}

EngineController::~EngineController() {
  // The watchers go first, because they hold settings and the two flag watchers, deleted next, as
  // listeners.
  StopWatching();
  delete settings;
  settings = nullptr;
  delete speakerModeWatcher;
  speakerModeWatcher = nullptr;
  delete bypassRequestWatcher;
  bypassRequestWatcher = nullptr;
}

void EngineController::StartWatching(const WideString& deviceId) {
  // Settings must exist before either watcher starts: the settings watcher takes them as its
  // listener, and the first speaker mode report looks up disableSpeakerModeMonitoring in them.
  if (settings == nullptr) {
    settings = new EffectSettings(this);
    // Copied directly instead of through the change handlers, so taking over the starting values
    // does not call ApplySettings.
    config.enabled.exchange(AsFlag(settings->enabled.load()));
    config.threeDEnabled.exchange(AsFlag(settings->threeDEnabled.load()));
    config.autoVolumeEnabled.exchange(AsFlag(settings->autoVolumeEnabled.load()));
  }
  if (settingsWatcher == nullptr) {
    settingsWatcher = new RegistryKeyWatcher(kSettingsKeyPath);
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

// Settings and the two flag watchers stay alive, so CurrentRequest can still read the sound target
// and StartWatching can attach them to new watchers.
void EngineController::StopWatching() {
  delete settingsWatcher;
  settingsWatcher = nullptr;
  delete endpointMonitor;
  endpointMonitor = nullptr;
}

void EngineController::Lock(const StreamFormat& format) {
  const UINT32 rate = format.sampleRate;
  // 480 frames at 48000 Hz give 480 * 1000000 / 48000 = 10000 microseconds. The product is formed
  // in 64 bits because it outgrows 32 bits from 4295 frames on. Rate 0 stores 0 instead of
  // dividing by it.
  config.lockedPeriodMicroseconds.store(
      rate == 0 ? 0 : static_cast<int64_t>(uint64_t{format.maxFrameCount} * 1000000u / rate),
      std::memory_order_release);
  config.lockedChannels.store(format.channelCount, std::memory_order_release);
  config.lockedMaxFrames.store(format.maxFrameCount, std::memory_order_release);
  // Stored last with release order, so a thread that loads this rate with acquire also sees the
  // period, channels and frame count written above.
  config.lockedRate.store(rate, std::memory_order_release);
}

// Only the rate is cleared; period, channels and frame count keep the values of the last lock.
void EngineController::Unlock() { config.lockedRate.store(0, std::memory_order_release); }

BuildRequest EngineController::CurrentRequest() const {
  BuildRequest request;
  request.sampleRate = config.BuildRate(host->GetSampleRate());
  request.bypassed = config.IsBypassed();
  request.threeDActive = config.Is3dActive();
  request.autoVolumeActive = config.IsAutoVolumeActive();
  // Follows the 3D setting itself, whereas threeDActive above carries the answer of Is3dActive.
  request.withTargetCurve = config.threeDEnabled.load(std::memory_order_acquire) != 0;
  // Without a settings object the request carries -1 as its target.
  request.soundTarget = settings != nullptr ? settings->soundTarget.load() : -1;
  return request;
}

void EngineController::OnEnabledChanged() {
  const bool before = config.IsBypassed();
  config.enabled.exchange(AsFlag(settings->enabled.load()));
  // The flag is stored in either case, but ApplySettings runs only when the write changed the
  // answer of IsBypassed.
  if (config.IsBypassed() != before) ApplySettings();
}

void EngineController::On3dEnabledChanged() {
  const bool before = config.Is3dActive();
  config.threeDEnabled.exchange(AsFlag(settings->threeDEnabled.load()));
  if (config.Is3dActive() != before) ApplySettings();
}

void EngineController::OnAutoVolumeEnabledChanged() {
  const bool before = config.IsAutoVolumeActive();
  config.autoVolumeEnabled.exchange(AsFlag(settings->autoVolumeEnabled.load()));
  if (config.IsAutoVolumeActive() != before) ApplySettings();
}

// There is no on/off state to compare here, so each report leads to ApplySettings.
void EngineController::OnSoundTargetChanged() { ApplySettings(); }

void EngineController::OnSpeakerModeMonitoringChanged() {
  const bool before = config.IsBypassed();
  // Forced to 1 because OnSpeakerModeFlagChanged drops reports while monitoring is disabled; an
  // earlier 0 would otherwise stay in place.
  if (settings->disableSpeakerModeMonitoring.load()) config.speakerModeOk.exchange(1);
  if (config.IsBypassed() != before) ApplySettings();
}

void EngineController::OnSpeakerModeFlagChanged(bool notAllowed) {
  if (settings != nullptr && settings->disableSpeakerModeMonitoring.load()) return;
  const bool before = config.IsBypassed();
  // The sense is inverted: a report of true means not allowed and stores 0.
  config.speakerModeOk.exchange(notAllowed ? 0 : 1);
  if (config.IsBypassed() != before) ApplySettings();
}

void EngineController::OnBypassRequestFlagChanged(bool requested) {
  const bool before = config.IsBypassed();
  config.bypassRequested.exchange(AsFlag(requested));
  if (config.IsBypassed() != before) ApplySettings();
}
