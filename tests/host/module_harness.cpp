/*
 * Puts an audio effect module through a test the way its host would. The fixture empties the
 * registry, adds the endpoint and registers the module, and tests then create an effect,
 * initialise it, lock it on a stream and push buffers through. The stream owns the sample memory
 * that its descriptors and properties point at, so it has to outlive the lock. Teardown runs the
 * other way: unlock, free the stream, release the effect, then ask the module whether anything
 * still holds it.
 */
#include "module_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "apo/settings/registry_layout.h"
#include "audio_engine/registry_access.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace pt = platform::testing;

// The full path of the loaded module, as the system reports it.
WideString ModulePath() {
  // A path that does not fit makes the call return the full buffer size, so 4096 counts as failure
  // and gives an empty string, not a truncated path.
  WCHAR path[4096];
  const DWORD length = GetModuleFileNameW(Module().module, path, 4096);
  return length == 0 || length >= 4096 ? WideString() : WideString(path, length);
}

const ModuleExports& Module() {
  // The static local is filled on the first call and shared by later tests, so state inside the
  // module carries over from one test to the next.
  static const ModuleExports exports = tarvok::LoadModuleExports(TARVOK_MODULE_PATH);
  return exports;
}

#if !defined(_WIN32)
void AllowProcessingSpeakerMode() {
  // Has to run after SetUp, whose registry reset would wipe the value.
  tarvok::WriteDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpointGuid), kSpeakerModeValue.Wide(), 1);
}
#endif

void ModuleTest::SetUp() {
  const ModuleExports& module = Module();
  ASSERT_NE(module.module, nullptr) << TARVOK_MODULE_PATH;
  ASSERT_NE(module.getClassObject, nullptr);
  ASSERT_NE(module.canUnloadNow, nullptr);
  ASSERT_NE(module.registerServer, nullptr);
  ASSERT_NE(module.unregisterServer, nullptr);
  platform::registry::Reset();
#if defined(_WIN32)
  // The endpoint is in no device list here (Wine's has only its drivers' endpoints), so no
  // speaker mode is read and the engine would run; it is switched off instead, so that every
  // channel comes out 64 frames late and otherwise unchanged, as on the emulated endpoint.
  tarvok::WriteSetting(kEnabledSetting, 0);
#else
  pt::ResetStandardEffect();
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpointGuid));
#endif
  // A real endpoint always has its effect property key, empty until something writes to it.
  tarvok::RegistryKey::CreateForWriting(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpointGuid));
  // Registration comes after the reset, which would otherwise erase the entries it writes.
  ASSERT_EQ(module.registerServer(), S_OK);
}

void ModuleTest::TearDown() {
  pt::FailRealtimeAllocation(0);
#if !defined(_WIN32)
  pt::ResetStandardEffect();
#endif
  EXPECT_EQ(Module().canUnloadNow(), S_OK) << "an effect, factory reference or server lock outlived the test";
}

// A constructor cannot use ASSERT, so a failed open is recorded and construction carries on.
EndpointStores::EndpointStores() { EXPECT_EQ(stores.Open(kEndpointGuid), S_OK); }

Effect::Effect() {
  // The result is not checked here; a failure shows as a null pointer in created(), which callers
  // test before Initialize.
  interfaces.Create();
  apo = interfaces.apo.Get();
  rt = interfaces.rt.Get();
  config = interfaces.config.Get();
}

HRESULT Effect::Initialize(const EndpointStores& stores) {
  APOInitSystemEffects init = stores.InitBlock();
  return apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

// In place, the output vector stays empty and both sample pointers name the input buffer.
// Otherwise 480 frames of 2 channels give two buffers of 960 floats. The pointers refer to the
// object's own members, so a copy would still point into the original.
Stream::Stream(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace)
    : channels(channelCount),
      inputFormat(FloatFormat(channelCount, framesPerSecond)),
      outputFormat(FloatFormat(channelCount, framesPerSecond)),
      inputBuffer(size_t{maxFrames} * channelCount),
      outputBuffer(inPlace ? 0 : size_t{maxFrames} * channelCount),
      inputSamples(&inputBuffer),
      outputSamples(inPlace ? &inputBuffer : &outputBuffer) {
  inputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputSamples->data()), maxFrames,
                     inputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  outputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outputSamples->data()),
                      maxFrames, outputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
}

HRESULT Stream::Lock(IAudioProcessingObjectConfiguration* config) {
  return config->LockForProcess(1, inputDescriptors, 1, outputDescriptors);
}

void Stream::Process(IAudioProcessingObjectRT* rt, UINT32 frames, APO_BUFFER_FLAGS flags) {
  // The input property is rebuilt for every call, but the output's frame count and flags are left
  // as the previous call left them, zero at first.
  inputProperty = {reinterpret_cast<UINT_PTR>(inputSamples->data()), frames, flags, APO_CONNECTION_PROPERTY_SIGNATURE};
  outputProperty.pBuffer = reinterpret_cast<UINT_PTR>(outputSamples->data());
  outputProperty.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  rt->APOProcess(1, inputs, 1, outputs);
}

void EffectStreamTest::CreateEffect() {
  effect = std::make_unique<Effect>();
  ASSERT_TRUE(effect->created());
  ASSERT_EQ(effect->Initialize(stores), S_OK);
}

void EffectStreamTest::LockStream(WORD channels, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace) {
  stream = std::make_unique<Stream>(channels, framesPerSecond, maxFrames, inPlace);
  ASSERT_EQ(stream->Lock(effect->config), S_OK);
}

void EffectStreamTest::TearDown() {
  // The result is ignored because a test may never have locked the effect or may have unlocked it
  // already. Unlocking precedes freeing the buffers, and the effect must be gone before the base
  // class checks for leftovers.
  if (effect != nullptr && effect->created()) effect->config->UnlockForProcess();
  stream.reset();
  effect.reset();
  ModuleTest::TearDown();
}

std::vector<float> TestSignal(std::size_t frames, WORD channels) {
  std::vector<float> signal(frames * channels);
  std::uint32_t state = 0x2545F491u;
  for (float& sample : signal) {
    state = state * 1664525u + 1013904223u;  // a fixed linear congruential sequence
    // The top 24 bits fit a float exactly: 0 gives -0.5, 8388608 gives 0.
    sample = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  return signal;
}

std::vector<float> RunSignal(IAudioProcessingObjectRT* rt, Stream& stream, const std::vector<float>& signal,
                             UINT32 bufferFrames, std::vector<float>* inputAfter) {
  std::vector<float> output;
  const std::size_t channels = stream.channels;
  const std::size_t frames = signal.size() / channels;
  for (std::size_t start = 0; start < frames; start += bufferFrames) {
    // The last buffer may be short: 1000 frames in buffers of 480 run as 480, 480 and 40.
    // `bufferFrames` must be above zero and within the stream's `maxFrames`.
    const UINT32 count = static_cast<UINT32>(std::min<std::size_t>(bufferFrames, frames - start));
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(start * channels), count * channels, stream.input());
    stream.Process(rt, count);
    output.insert(output.end(), stream.output(), stream.output() + count * channels);
    if (inputAfter != nullptr) inputAfter->insert(inputAfter->end(), stream.input(), stream.input() + count * channels);
  }
  return output;
}

void ExpectDelayedSignal(const std::vector<float>& output, const std::vector<float>& signal, WORD channels,
                         float gain, std::size_t delayFrames) {
  ASSERT_EQ(output.size(), signal.size());
  // The identity filter runs through single-precision transforms: a few units in the last place.
  constexpr float kTolerance = 1e-4f;
  // Samples are interleaved, so 64 frames of stereo are 128 samples and output[128] is compared
  // with signal[0]. The signal's last 64 frames are never compared.
  const std::size_t delay = delayFrames * channels;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const float expected = i < delay ? 0.0f : gain * signal[i - delay];
    // Only the first five mismatches are printed, but the count goes on for the final check.
    if (std::fabs(output[i] - expected) > kTolerance && ++mismatches <= 5) {
      ADD_FAILURE() << "sample " << i << " (frame " << i / channels << ", channel " << i % channels << "): "
                    << output[i] << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}
