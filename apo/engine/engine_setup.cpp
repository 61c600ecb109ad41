// Bringing the engine to life and taking it apart: the constructor, Setup and the destructor.
// Teardown stops the watcher threads before anything they touch is released.
#include <cstring>
#include <new>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "apo/engine/preset_slot.h"
#include "apo/engine/processing_engine.h"
#include "apo/engine/transform_wisdom.h"
#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "apo/settings/registry_key_watcher.h"
#include "platform/audio_engine.h"
#include "platform/runtime.h"

namespace {

constexpr float kWatcherQuietPeriod = 0.25f;
// Size of synthesisWork in doubles, enough for the longest filter the synthesis allows.
constexpr int32_t kSynthesisWorkSize = kSynthesisMaxTaps;

}  // namespace

ProcessingEngine::ProcessingEngine(EngineHost* host) : host(host) {
  curve.curveSampleRate = 0;
  curve.curveTarget = -1;
  // The cast picks the base, and with it the handler that this watcher's reports reach; the two
  // bases share one listener interface.
  speakerModeWatcher = new SpeakerModeWatcher(static_cast<SpeakerModeFlagListener*>(this));
  bypassRequestWatcher = new BypassRequestWatcher(static_cast<BypassRequestFlagListener*>(this));
  // Shared and reference-counted across engines; without them every synthesis reports failure
  // and the builds load the measured filters.
  synthesisPlansHeld = CreateSynthesisPlans();
  unsigned int word = 0;
  // A mask of 0 changes nothing and only reads the control word, which is kept for the destructor
  // before the next call alters it.
  _controlfp_s(&word, 0, 0);
  savedFpControl = word;
  // Denormal numbers are flushed to zero on the constructing thread. The mask limits the change to
  // those bits, so rounding and exception settings stay as they were.
  _controlfp_s(&word, _DN_FLUSH, _MCW_DN);
}

HRESULT ProcessingEngine::Setup(const WideString& deviceId) {
  if (buildMutex == nullptr) {
    // Unnamed and not owned at first, so the first wait on it succeeds at once.
    buildMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (buildMutex == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  }
  if (applyMutex == nullptr) {
    applyMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (applyMutex == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  }

  // The trailing parentheses zero the array; plain new double[n] would leave its values undefined.
  if (curve.targetResponseDb == nullptr) curve.targetResponseDb = new double[kCurvePointCount]();
  if (curve.frequencyGrid == nullptr) curve.frequencyGrid = new double[kCurvePointCount]();
  if (curve.bandResponseScratch == nullptr) {
    curve.bandResponseScratch = new double[kCurvePointCount]();
  }
  if (synthesisWork == nullptr) synthesisWork = new double[kSynthesisWorkSize]();
  ReserveTargetCurveCache();

  // The convolvers below plan their transforms from the stored wisdom where there is one.
  ImportConvolverWisdom();
  HRESULT hr = CreateSlots();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < kSlotCount; ++i) {
    hr = CreateSlotStages(slots[i]);
    if (FAILED(hr)) return hr;
  }
  // ApplySettings returns at once while this is false, so no build can touch a slot before both
  // have all their stages.
  slotsReady.store(true, std::memory_order_release);

  if (settings == nullptr) {
    settings = new EffectSettings(this);
    // Written directly instead of through the change handlers, which would each start a build; the
    // ApplySettings call at the end of Setup covers all three flags.
    enabled.exchange(settings->enabled.load() ? 1 : 0);
    threeDEnabled.exchange(settings->threeDEnabled.load() ? 1 : 0);
    autoVolumeEnabled.exchange(settings->autoVolumeEnabled.load() ? 1 : 0);
  }
  if (settingsWatcher == nullptr) {
    settingsWatcher = new RegistryKeyWatcher(kSettingsKeyPath);
    settingsWatcher->quietPeriod = kWatcherQuietPeriod;
    settingsWatcher->AddListener(settings);
    settingsWatcher->Start();
  }
  // Comes after settings because the report made during Start reaches OnSpeakerModeFlagChanged,
  // which reads disableSpeakerModeMonitoring from them.
  if (endpointMonitor == nullptr) {
    endpointMonitor = new EndpointMonitor(deviceId, kWatcherQuietPeriod);
    endpointMonitor->AddListener(speakerModeWatcher);
    endpointMonitor->AddListener(bypassRequestWatcher);
    // Reports the endpoint's values once on this thread before the watcher's threads start.
    endpointMonitor->Start();
  }

  // Builds into the slot that is not current and then publishes it. If no report has caused a
  // build yet, the current index is 0, so slot 1 is built and becomes current.
  ApplySettings();
  // 8192 marks a fade as finished, so playback does not begin by fading out of the other slot.
  for (int i = 0; i < kSlotCount; ++i) slots[i].fadeCounter.store(kFadeEnd);
  return S_OK;
}

HRESULT ProcessingEngine::CreateSlots() {
  if (slots == nullptr) {
    void* block = nullptr;
    const UINT32 size = static_cast<UINT32>(sizeof(PresetSlot) * kSlotCount);
    const HRESULT hr = AERT_Allocate(size, &block);
    if (FAILED(hr)) return hr;
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    PresetSlot* pair = static_cast<PresetSlot*>(block);
    for (int i = 0; i < kSlotCount; ++i) new (&pair[i]) PresetSlot();
    // Set only once both slots are constructed, so after a failed allocation the pointer is still
    // null and DestroySlots has nothing to do.
    slots = pair;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    const HRESULT hr = slots[i].CreateDelays(kDelayedChannels, kLatencyFrames);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Stops at the first failure; what was already made stays in the slot until its destructor
// releases it.
HRESULT ProcessingEngine::CreateSlotStages(PresetSlot& slot) {
  const HRESULT hr = slot.CreateCrossfeed();
  if (FAILED(hr)) return hr;
  return slot.CreateConvolvers(kConvolverBlockSize, kConvolverLength);
}

void ProcessingEngine::DestroySlots() {
  if (slots == nullptr) return;
  // Cleared first, so an ApplySettings call from here on returns before it reaches the slots.
  slotsReady.store(false, std::memory_order_release);
  for (int i = 0; i < kSlotCount; ++i) slots[i].~PresetSlot();  // releases the stages
  // The slots were placed in this block by placement new, so the free runs no destructors; the
  // loop above has to.
  AERT_Free(slots);
  slots = nullptr;
}

ProcessingEngine::~ProcessingEngine() {
  // No notification may arrive while the rest is released.
  delete settingsWatcher;
  settingsWatcher = nullptr;
  // Must go before the two flag watchers below, which it holds as listeners.
  delete endpointMonitor;
  endpointMonitor = nullptr;

  unsigned int word = 0;
  // Puts back only the denormal bits saved by the constructor and leaves the rest of the control
  // word alone.
  _controlfp_s(&word, savedFpControl & _MCW_DN, _MCW_DN);

  delete[] curve.targetResponseDb;
  delete[] curve.frequencyGrid;
  delete[] curve.bandResponseScratch;
  delete[] synthesisWork;
  curve = TargetCurve{};

  DestroySlots();
  // The size drops to 0 before the buffer is freed, so a non-zero size never stands beside a freed
  // buffer.
  inPlaceScratchSamples.store(0);
  AERT_Free(inPlaceScratch.exchange(nullptr));

  // Possible only now that the settings watcher, which held this object as its listener, is gone.
  delete settings;
  settings = nullptr;
  delete speakerModeWatcher;
  speakerModeWatcher = nullptr;
  delete bypassRequestWatcher;
  bypassRequestWatcher = nullptr;

  if (buildMutex != nullptr) CloseHandle(buildMutex);
  if (applyMutex != nullptr) CloseHandle(applyMutex);
  buildMutex = applyMutex = nullptr;

  // Gives back the shared plans only if this engine's own create call succeeded, which keeps the
  // reference count balanced.
  if (synthesisPlansHeld) DestroySynthesisPlans();
}
