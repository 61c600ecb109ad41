/*
 * Builds an emulated machine in the registry, then drives one effect on it through creation,
 * initialisation, format checks, locking and buffer-by-buffer processing. ResetMachine comes
 * first, since it empties the registry that the writers and the endpoint stores then work on. A
 * stream moves through Create, Initialize and Lock, which Start chains, before Process may run.
 * Lock sizes the buffers and hands their addresses to the effect, and Process reuses them; Release
 * undoes it all and also runs on destruction.
 */
#include "integration_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "apo/settings/preset_writer.h"
#include "apo/settings/registry_layout.h"
#include "audio_engine/media_type.h"
#include "audio_engine/registry_access.h"
#include "platform/mmdevice.h"
#include "platform/testing.h"

namespace integration {

namespace {

// The function-local static loads the module on the first call, and C++ makes concurrent first
// calls wait for that one load.
const tarvok::ModuleExports& LoadedModule() {
  static const tarvok::ModuleExports exports = tarvok::LoadModuleExports(TARVOK_MODULE_PATH);
  return exports;
}

// Opens the key if it already exists. The caller closes the handle; null means the call was
// refused.
HKEY CreateKey(const WideString& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void WriteValue(const WideString& path, const WCHAR* name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = CreateKey(path);
  // ASSERT_NE returns from this helper only, so the calling test runs on with the failure
  // recorded.
  ASSERT_NE(key, nullptr) << platform::Utf16ToUtf8(path);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, data, size), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

HMODULE Module() { return LoadedModule().module; }

HRESULT RegisterModule() {
  const tarvok::ModuleExports& exports = LoadedModule();
  return exports.registerServer == nullptr ? E_FAIL : exports.registerServer();
}

bool ModuleCanUnload() {
  const tarvok::ModuleExports& exports = LoadedModule();
  // Compares with S_OK rather than using SUCCEEDED, because S_FALSE, the answer for a module still
  // in use, is a success code too.
  return exports.canUnloadNow != nullptr && exports.canUnloadNow() == S_OK;
}

WideString EndpointGuid(int index) {
  char text[64];
  // The last group keeps the GUIDs distinct, as the digit in the first group repeats every 16
  // indexes: 1 gives 7e3f0c21 and 3a5b7c9d0001, 17 gives 7e3f0c21 and 3a5b7c9d0011.
  std::snprintf(text, sizeof(text), "{7e3f0c2%01x-51a4-4b8e-9c2d-%012llx}", index & 0xF, 0x3a5b7c9d0000ull + static_cast<unsigned>(index));
  return platform::Utf8ToUtf16(text);
}

WideString EndpointKey(int index, const WCHAR* subkey) {
  return EndpointKeyPath(EndpointGuid(index)) + WIDE("\\") + subkey;
}

void ResetMachine(int endpoints) {
  ASSERT_NE(Module(), nullptr) << TARVOK_MODULE_PATH;
  platform::registry::Reset();
  platform::testing::ResetStandardEffect();
  platform::testing::FailRealtimeAllocation(0);
  platform::testing::FailThreadCreation(0);
  platform::testing::FailEventCreation(0);
  platform::testing::FailMutexCreation(0);
  for (int i = 0; i < endpoints; ++i) {
    // Speaker mode 1 lets the effect process; an absent value would bypass it.
    ASSERT_TRUE(tarvok::AddEndpoint(EndpointGuid(i), 1, std::nullopt));
  }
  // Registers after the registry reset, which would otherwise wipe whatever registration stores
  // there.
  ASSERT_EQ(RegisterModule(), S_OK);
}

void WriteDword(const WideString& path, const WCHAR* name, DWORD value) {
  tarvok::WriteDword(HKEY_LOCAL_MACHINE, path, name, value);
}

void WriteBinary(const WideString& path, const WCHAR* name, const std::vector<BYTE>& bytes) {
  tarvok::WriteBinary(HKEY_LOCAL_MACHINE, path, name, bytes);
}

void WriteString(const WideString& path, const WCHAR* name, const WideString& text) {
  // The size is in bytes and counts the terminator: "abc" with a two-byte WCHAR is (3 + 1) * 2 =
  // 8.
  WriteValue(path, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void DeleteValue(const WideString& path, const WCHAR* name) {
  HKEY key = nullptr;
  // Opens instead of creating, so deleting from a missing key does nothing and leaves no empty key
  // behind.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

void DeleteKeyTree(const WideString& path) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }

// A level of 0.5 becomes the tap 2097152. A position outside 0 to 1023 leaves every tap zero.
std::vector<BYTE> MakePreset(double tapLevel, int tapPosition, double channelGainDb, double masterGainDb) {
  std::vector<int32_t> taps(1024, 0);
  // On the convolver's scale, 2^22 = 1.0; the writer clamps to 24 bits.
  if (tapPosition >= 0 && tapPosition < 1024) taps[tapPosition] = static_cast<int32_t>(std::lround(tapLevel * 4194304.0));
  PresetDescription preset;
  preset.headerMode = 1;
  preset.masterGainCode = MasterGainCodeFromDb(masterGainDb);
  for (uint8_t channel = 0; channel < 2; ++channel) {
    ChannelDescription description;
    description.channel = channel;
    description.gainCode = ChannelGainCodeFromDb(channelGainDb);
    description.filters.push_back(MakeFilter(48000, taps));
    preset.channels.push_back(description);
  }
  return WritePreset(preset);
}

// EXPECT_EQ because the ASSERT macros return from the function, which a constructor does not
// allow; after a failed open the object still exists.
EndpointStores::EndpointStores(int index) { EXPECT_EQ(stores.Open(EndpointGuid(index)), S_OK); }

// Detach passes the reference to the caller, who must release or adopt it.
IAudioMediaType* MakeFloatFormat(WORD channels, DWORD framesPerSecond) {
  return tarvok::EngineMediaType::FromBytes(tarvok::PlainFormatBlock(WAVE_FORMAT_IEEE_FLOAT, channels, 32, framesPerSecond))
      .Detach();
}

EffectStream::~EffectStream() { Release(); }

HRESULT EffectStream::Create() {
  // Lets one object be created again: the old effect is unlocked and dropped before its interfaces
  // are replaced.
  Release();
  const HRESULT hr = interfaces.Create();
  apo = interfaces.apo.Get();
  rt = interfaces.rt.Get();
  config = interfaces.config.Get();
  return hr;
}

// Needs a successful Create, as `apo` is dereferenced unchecked. The block lives on the stack for
// this call only.
HRESULT EffectStream::Initialize(const EndpointStores& stores) {
  APOInitSystemEffects init = stores.InitBlock();
  return apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

// Call on an unlocked stream: the buffers are refilled here, and a locked effect already holds
// their addresses.
HRESULT EffectStream::Lock(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace) {
  channels = channelCount;
  format = tarvok::ComPtr<IAudioMediaType>::Adopt(MakeFloatFormat(channelCount, framesPerSecond));
  IAudioMediaType* supported = nullptr;
  HRESULT hr = apo->IsOutputFormatSupported(format.Get(), format.Get(), &supported);
  if (supported != nullptr) supported->Release();
  // S_FALSE, a counter-proposal of another format, counts as refusal. It would pass SUCCEEDED, so
  // it is turned into E_FAIL.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // Cleared so that a second check that leaves it unwritten cannot cause a second release of the
  // first object.
  supported = nullptr;
  hr = apo->IsInputFormatSupported(format.Get(), format.Get(), &supported);
  if (supported != nullptr) supported->Release();
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;

  inputBuffer.assign(std::size_t{maxFrames} * channelCount, 0.0f);
  outputBuffer.assign(inPlace ? 0 : std::size_t{maxFrames} * channelCount, 0.0f);
  // In place, both connections point at the input buffer, so the effect overwrites its own input.
  outputSamples = inPlace ? inputBuffer.data() : outputBuffer.data();
  APO_CONNECTION_DESCRIPTOR input{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputBuffer.data()),
                                  maxFrames, format.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR output{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outputSamples),
                                   maxFrames, format.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&input};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&output};
  hr = config->LockForProcess(1, inputs, 1, outputs);
  locked = SUCCEEDED(hr);
  return hr;
}

HRESULT EffectStream::Unlock() {
  if (!locked) return S_OK;
  // Cleared before the call, so a failed unlock is not tried again by Release.
  locked = false;
  return config->UnlockForProcess();
}

void EffectStream::Release() {
  // Unlocking goes through `config`, so it must precede the resets. The raw pointers hold no
  // references and are nulled to match.
  if (locked) Unlock();
  interfaces.config.Reset();
  interfaces.rt.Reset();
  interfaces.apo.Reset();
  format.Reset();
  config = nullptr;
  rt = nullptr;
  apo = nullptr;
}

// Stops at the first failure and leaves what was created to Release or the destructor.
HRESULT EffectStream::Start(const EndpointStores& stores, WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames,
                            bool inPlace) {
  HRESULT hr = Create();
  if (FAILED(hr)) return hr;
  hr = Initialize(stores);
  if (FAILED(hr)) return hr;
  return Lock(channelCount, framesPerSecond, maxFrames, inPlace);
}

// `frames` must not exceed the `maxFrames` given to Lock, as neither copy checks bounds. The
// caller's input stays intact even in place, because the effect sees only the copy.
UINT32 EffectStream::Process(const float* input, float* output, UINT32 frames, APO_BUFFER_FLAGS flags) {
  const std::size_t samples = std::size_t{frames} * channels;
  std::copy_n(input, samples, inputBuffer.data());
  APO_CONNECTION_PROPERTY inputProperty{reinterpret_cast<UINT_PTR>(inputBuffer.data()), frames, flags,
                                        APO_CONNECTION_PROPERTY_SIGNATURE};
  // Starts at 0 frames and BUFFER_INVALID, so a nonzero count returned below was set by the
  // effect.
  APO_CONNECTION_PROPERTY outputProperty{reinterpret_cast<UINT_PTR>(outputSamples), 0, BUFFER_INVALID,
                                         APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  rt->APOProcess(1, inputs, 1, outputs);
  // Copies the full request whatever count the effect reported, so callers check the return value.
  std::copy_n(outputSamples, samples, output);
  return outputProperty.u32ValidFrameCount;
}

void SignalSource::Fill(float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // Dropping 8 bits leaves 24, which a float holds exactly, so the result never rounds up to
    // 0.5. From state 0 the first sample is 3960563 / 2^24 - 0.5, about -0.264.
    samples[i] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
}

double EnvironmentSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const double value = std::atof(text);
  // atof gives 0 for text that is not a number, so that falls back just as zero and negative
  // values do.
  return value > 0.0 ? value : fallback;
}

}  // namespace integration
