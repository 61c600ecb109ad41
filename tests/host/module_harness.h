// Drives the built module the way the audio engine does: loaded from its file, registered with
// DllRegisterServer, effects created with CoCreateInstance of the effect's class, initialised on
// an emulated render endpoint, locked and run on stream buffers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/effect_instance.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/machine_builder.h"
#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "test_media_type.h"

using tarvok::kEffectClsid;
inline constexpr const WCHAR* kEffectClsidText = WIDE("{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}");

// The emulated endpoint every test initialises effects on.
inline constexpr const WCHAR* kEndpointGuid = WIDE("{5f1d6e2a-7c3b-4a9e-9d10-2b6c8e4f0a11}");

using tarvok::ModuleExports;

// The module, loaded once per process from the path the build passes in.
const ModuleExports& Module();
WideString ModulePath();

#if !defined(_WIN32)
// The emulated endpoint reports a speaker mode that lets the effect process (without one it
// bypasses).
void AllowProcessingSpeakerMode();
#endif

// A clean machine: empty registry, one active render endpoint, the standard effect stand-in in
// its default behaviour, the module registered. Every test must leave no effect object, factory
// reference or server lock behind.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The endpoint's property stores and the block that Initialize receives.
class EndpointStores {
 public:
  EndpointStores();
  EndpointStores(const EndpointStores&) = delete;
  EndpointStores& operator=(const EndpointStores&) = delete;

  APOInitSystemEffects InitBlock() const { return stores.InitBlock(); }

 private:
  tarvok::EndpointStores stores;  // the endpoint's "Properties" and "FxProperties" stores
};

// One effect object, created as the audio engine creates it, with its three processing-object
// interfaces.
class Effect {
 public:
  Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  bool created() const { return apo != nullptr && rt != nullptr && config != nullptr; }
  HRESULT Initialize(const EndpointStores& stores);

 private:
  tarvok::EffectInterfaces interfaces;  // the references the pointers below stand for

 public:
  IAudioProcessingObject* apo = nullptr;                  // from `interfaces`, or null
  IAudioProcessingObjectRT* rt = nullptr;                 // from `interfaces`, or null
  IAudioProcessingObjectConfiguration* config = nullptr;  // from `interfaces`, or null
};

// A stream between the audio engine and one effect: a float format on both sides, the two
// buffers (or one, in place), the lock descriptors and the per-buffer connection properties.
class Stream {
 public:
  Stream(WORD channels, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace = false);

  HRESULT Lock(IAudioProcessingObjectConfiguration* config);
  // One buffer of `frames` frames with the input flagged `flags`.
  void Process(IAudioProcessingObjectRT* rt, UINT32 frames, APO_BUFFER_FLAGS flags = BUFFER_VALID);

  float* input() { return inputSamples->data(); }
  float* output() { return outputSamples->data(); }
  WORD channels;

  MediaType inputFormat;
  MediaType outputFormat;
  std::vector<float> inputBuffer;
  std::vector<float> outputBuffer;
  std::vector<float>* inputSamples;   // the input connection's buffer
  std::vector<float>* outputSamples;  // the output connection's buffer (the input one in place)
  APO_CONNECTION_DESCRIPTOR inputDescriptor{};
  APO_CONNECTION_DESCRIPTOR outputDescriptor{};
  APO_CONNECTION_DESCRIPTOR* inputDescriptors[1] = {&inputDescriptor};
  APO_CONNECTION_DESCRIPTOR* outputDescriptors[1] = {&outputDescriptor};
  APO_CONNECTION_PROPERTY inputProperty{};
  APO_CONNECTION_PROPERTY outputProperty{};
};

// A module test with one effect initialised on the endpoint and, once locked, its stream; the
// stream is unlocked and both are released after the test.
class EffectStreamTest : public ModuleTest {
 protected:
  // Creates the effect and initialises it on the endpoint (call under ASSERT_NO_FATAL_FAILURE).
  void CreateEffect();
  // A float stream of `channels` at `framesPerSecond`, locked on the effect.
  void LockStream(WORD channels, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace = false);
  void TearDown() override;

  EndpointStores stores;
  std::unique_ptr<Effect> effect;
  std::unique_ptr<Stream> stream;
};

// A deterministic test signal in [-0.5, 0.5), different on every channel.
std::vector<float> TestSignal(std::size_t frames, WORD channels);

// Feeds `signal` through the stream in buffers of `bufferFrames` valid frames and returns what
// the output connection received. `inputAfter`, when given, receives the input buffer's
// contents after each call, in the same order.
std::vector<float> RunSignal(IAudioProcessingObjectRT* rt, Stream& stream, const std::vector<float>& signal,
                             UINT32 bufferFrames, std::vector<float>* inputAfter = nullptr);

// The output is `gain` times the signal, `delayFrames` later, and silence before.
void ExpectDelayedSignal(const std::vector<float>& output, const std::vector<float>& signal, WORD channels,
                         float gain, std::size_t delayFrames);

// The effect's own latency in frames: its convolvers' block.
inline constexpr std::size_t kEffectLatencyFrames = 64;
