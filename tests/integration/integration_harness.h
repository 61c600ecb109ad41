// The module driven the way the audio engine drives it, for the reliability suites: loaded from
// its file, registered, effects created through COM on emulated render endpoints (as many as a
// suite wants), negotiated, locked and run on stream buffers; plus writers for the registry
// values the effect watches and for stored presets.
//
// Threading: Module() may be called from any thread after the first call. An Endpoint and an
// EffectStream belong to one thread at a time; the registry writers may run on any thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/com_ptr.h"
#include "audio_engine/effect_instance.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/machine_builder.h"
#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace integration {

using tarvok::kEffectClsid;

// The effect's fixed latency on every processed channel.
inline constexpr std::size_t kLatencyFrames = 64;
// Frames over which a new configuration is faded in.
inline constexpr std::size_t kFadeFrames = 8191;

// The module, loaded once per process; its DllRegisterServer.
HMODULE Module();
HRESULT RegisterModule();
bool ModuleCanUnload();

// Braced GUID of the n-th emulated endpoint.
WideString EndpointGuid(int index);
// Path of one of the endpoint's subkeys ("Properties", "FxProperties") under HKEY_LOCAL_MACHINE.
WideString EndpointKey(int index, const WCHAR* subkey);

// A clean machine: empty registry, `endpoints` active render endpoints whose speaker mode allows
// processing, the standard effect stand-in in its default behaviour, the module registered.
void ResetMachine(int endpoints);

// Registry writers (HKEY_LOCAL_MACHINE). They create the key when it is missing; a refused write
// fails the test (WriteDword and WriteBinary through tarvok::Failure).
void WriteDword(const WideString& path, const WCHAR* name, DWORD value);
void WriteBinary(const WideString& path, const WCHAR* name, const std::vector<BYTE>& bytes);
void WriteString(const WideString& path, const WCHAR* name, const WideString& text);
void DeleteValue(const WideString& path, const WCHAR* name);
void DeleteKeyTree(const WideString& path);

// The machine as the control application leaves it: all settings, one setting, the stored
// "Default" preset.
using Settings = tarvok::SettingsValues;
using tarvok::WriteDefaultPreset;
using tarvok::WriteSetting;
using tarvok::WriteSettings;

// A stored preset with one 1024-tap 48000 filter on channels 0 and 1: a single tap of
// `tapLevel` (1.0 = unity) at `tapPosition`, channel gains in dB, master gain in dB.
std::vector<BYTE> MakePreset(double tapLevel, int tapPosition, double channelGainDb, double masterGainDb);

// The endpoint's two property stores and the Initialize block over them.
class EndpointStores {
 public:
  explicit EndpointStores(int index);
  EndpointStores(const EndpointStores&) = delete;
  EndpointStores& operator=(const EndpointStores&) = delete;
  APOInitSystemEffects InitBlock() const { return stores.InitBlock(); }

 private:
  tarvok::EndpointStores stores;  // the endpoint's "Properties" and "FxProperties" stores
};

// A float format object as the audio engine hands it to an effect.
IAudioMediaType* MakeFloatFormat(WORD channels, DWORD framesPerSecond);

// One effect and its stream: created through COM, initialised on an endpoint, negotiated and
// locked on a float stream, run buffer by buffer.
class EffectStream {
 public:
  EffectStream() = default;
  ~EffectStream();
  EffectStream(const EffectStream&) = delete;
  EffectStream& operator=(const EffectStream&) = delete;

  HRESULT Create();
  HRESULT Initialize(const EndpointStores& stores);
  // Output and input format checks as the audio engine makes them, then LockForProcess.
  HRESULT Lock(WORD channels, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace);
  HRESULT Unlock();
  void Release();
  // All of the above for a running stream.
  HRESULT Start(const EndpointStores& stores, WORD channels, DWORD framesPerSecond, UINT32 maxFrames,
                bool inPlace);

  // One buffer: `frames` frames of `input` (interleaved) in, the output connection's frames
  // copied to `output`. Returns the valid frame count the effect reported. Real-time safe: no
  // allocation, no lock.
  UINT32 Process(const float* input, float* output, UINT32 frames, APO_BUFFER_FLAGS flags = BUFFER_VALID);

  IAudioProcessingObject* apo = nullptr;                  // from `interfaces`, or null
  IAudioProcessingObjectRT* rt = nullptr;                 // from `interfaces`, or null
  IAudioProcessingObjectConfiguration* config = nullptr;  // from `interfaces`, or null
  WORD channels = 0;

 private:
  tarvok::EffectInterfaces interfaces;       // the references the pointers above stand for
  tarvok::ComPtr<IAudioMediaType> format;    // the stream's format
  std::vector<float> inputBuffer;     // the input connection's buffer
  std::vector<float> outputBuffer;    // the output connection's buffer (unused in place)
  float* outputSamples = nullptr;     // where the effect writes
  bool locked = false;                // between a successful Lock and Unlock
};

// A deterministic signal in [-0.5, 0.5), different on every channel, continuing across calls.
class SignalSource {
 public:
  explicit SignalSource(std::uint32_t seed) : state(seed) {}
  void Fill(float* samples, std::size_t count);

 private:
  std::uint32_t state;  // linear congruential state
};

// Reads a positive number from the environment, or `fallback`.
double EnvironmentSeconds(const char* name, double fallback);

}  // namespace integration
