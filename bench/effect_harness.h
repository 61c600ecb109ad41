// The audio engine's side of the effect for the benchmark programs: the module loaded by path
// and registered, an emulated machine (render endpoints, settings, a preset), effect objects
// created with CoCreateInstance, initialised, negotiated, locked and run with APOProcess.
//
// Built on the audio engine's side (audio_engine/); programs using it link only that and the
// platform layer, so that the effect lives entirely in the module.
// Threading: one thread drives an EffectInstance; the effect's own watcher threads run beside.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/com_ptr.h"
#include "audio_engine/effect_instance.h"
#include "audio_engine/machine_builder.h"
#include "platform/audio_engine.h"
#include "platform/com.h"

namespace bench {

// The five registry settings of the effect, and those the benchmarks run with unless they say
// otherwise: every stage on, target curve 2.
using EffectSettingsValues = tarvok::SettingsValues;
inline constexpr EffectSettingsValues kBenchSettings = {1, 1, 1, 2, 0};

// Loads the module once per process (TARVOK_MODULE_PATH); false with `error` set on failure.
bool LoadModule(std::string* error);

// Replaces the registry with a machine of `endpoints` active render endpoints (speaker mode
// allowing processing, no bypass request), the given settings and, when `validPreset`, a preset
// with random 1024-tap filters for channels 0 and 1 at 44100, 48000 and 96000 frames per second
// (otherwise an empty, invalid stored preset), and registers the module. False on failure.
bool BuildMachine(const EffectSettingsValues& settings, bool validPreset, int endpoints = 1, bool registerModule = true);

// Braced GUID of emulated endpoint `index`.
WideString EndpointGuid(int index);

// Writes one REG_DWORD setting, as the control application does.
bool WriteSetting(const WCHAR* name, DWORD value);

// One effect object and, once locked, its in-place stream.
class EffectInstance {
 public:
  EffectInstance() = default;
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  HRESULT Create();
  HRESULT Initialize(int endpointIndex = 0);
  // Format checks (input, then output against it), LockForProcess with one in-place buffer.
  HRESULT Open(WORD channels, DWORD framesPerSecond, UINT32 maxFrames);
  // Real-time: one APOProcess of `frames` valid frames in place on Buffer().
  void Process(UINT32 frames);
  HRESULT Close();  // UnlockForProcess
  void Release();   // drops the effect's interfaces (the effect is then destroyed)

  float* Buffer() const { return buffer; }
  WORD Channels() const { return channels; }
  // Duration of the last Initialize and of the LockForProcess of the last Open, in ns.
  int64_t InitializeNs() const { return initializeNs; }
  int64_t LockNs() const { return lockNs; }

 private:
  tarvok::EffectInterfaces effect;                       // its three interfaces
  tarvok::EndpointStores stores;                         // the endpoint's property stores
  tarvok::ComPtr<IAudioMediaType> format;                // negotiated format, both connections
  float* buffer = nullptr;                               // in-place connection buffer, 64-byte aligned
  WORD channels = 0;                                     // locked channel count
  bool locked = false;                                   // LockForProcess succeeded
  int64_t initializeNs = 0;                              // duration of the last Initialize
  int64_t lockNs = 0;                                    // duration of the last LockForProcess
  APO_CONNECTION_DESCRIPTOR inputDescriptor{};           // lock descriptors
  APO_CONNECTION_DESCRIPTOR outputDescriptor{};
  APO_CONNECTION_PROPERTY inputProperty{};               // per-buffer connection properties
  APO_CONNECTION_PROPERTY outputProperty{};
};

// A test signal that repeats every 480 frames: a low and a high sine on every channel, with a
// different phase per channel. Once the effect has settled, each 480-frame output buffer then
// equals the previous one; a slot switch shows as a departure from that.
class PeriodicSignal {
 public:
  static constexpr int kPeriod = 480;
  explicit PeriodicSignal(int channels);
  // Copies the next `frames` frames of the signal into an interleaved buffer.
  void Fill(float* buffer, int frames);

 private:
  int channels;              // interleaved channel count
  std::vector<float> period; // kPeriod frames
  int position = 0;          // next frame of the period
};

// Largest sample difference between each output buffer and the one before it: near zero while
// a configuration runs settled on PeriodicSignal, large from the first buffer of a cross-fade.
class BufferChange {
 public:
  // Departures above this mark a slot switch; settled buffers stay orders of magnitude below.
  static constexpr float kSwitchThreshold = 1e-3f;
  explicit BufferChange(size_t samples) : previous(samples, 0.0f) {}
  float Next(const float* output);

 private:
  std::vector<float> previous;  // the last buffer seen
};

}  // namespace bench
