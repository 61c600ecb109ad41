#include "integration_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/mmdevice.h"
#include "platform/testing.h"

namespace integration {

namespace {

struct Exports {
  HMODULE module = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
};

const Exports& LoadedModule() {
  static const Exports exports = [] {
    Exports loaded;
    loaded.module = LoadLibraryW(platform::Utf8ToUtf16(TARVOK_MODULE_PATH).c_str());
    if (loaded.module == nullptr) return loaded;
    loaded.canUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(loaded.module, "DllCanUnloadNow"));
    loaded.registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(loaded.module, "DllRegisterServer"));
    return loaded;
  }();
  return exports;
}

HKEY CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void WriteValue(const std::u16string& path, const char16_t* name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = CreateKey(path);
  ASSERT_NE(key, nullptr) << platform::Utf16ToUtf8(path);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, data, size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void Append32(std::vector<BYTE>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

void AppendTag(std::vector<BYTE>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(tag[i]));
}

std::uint32_t GainCode(double db, double low, double high) {
  const double clamped = std::clamp(db, low, high);
  return static_cast<std::uint32_t>((clamped - low) / (high - low) * 4294967295.0);
}

class FloatFormat final : public IAudioMediaType {
 public:
  FloatFormat(WORD channels, DWORD framesPerSecond) {
    block.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    block.nChannels = channels;
    block.nSamplesPerSec = framesPerSecond;
    block.wBitsPerSample = 32;
    block.nBlockAlign = static_cast<WORD>(channels * 4);
    block.nAvgBytesPerSec = block.nBlockAlign * framesPerSecond;
    block.cbSize = 0;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IAudioMediaType) {
      *object = static_cast<IAudioMediaType*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (compressed == nullptr) return E_POINTER;
    *compressed = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override {
    if (other == nullptr || flags == nullptr) return E_POINTER;
    const WAVEFORMATEX* theirs = other->GetAudioFormat();
    const bool same = theirs != nullptr && std::memcmp(theirs, &block, sizeof(block)) == 0;
    *flags = same ? AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                        AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA
                  : 0;
    return same ? S_OK : S_FALSE;
  }
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &block; }
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override {
    if (format == nullptr) return E_POINTER;
    format->guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    format->dwSamplesPerFrame = block.nChannels;
    format->dwBytesPerSampleContainer = 4;
    format->dwValidBitsPerSample = 32;
    format->fFramesPerSecond = static_cast<float>(block.nSamplesPerSec);
    format->dwChannelMask = 0;
    return S_OK;
  }

 private:
  ~FloatFormat() = default;
  WAVEFORMATEX block{};              // the plain float block
  std::atomic<ULONG> references{1};  // COM references
};

}  // namespace

HMODULE Module() { return LoadedModule().module; }

HRESULT RegisterModule() {
  const Exports& exports = LoadedModule();
  return exports.registerServer == nullptr ? E_FAIL : exports.registerServer();
}

bool ModuleCanUnload() {
  const Exports& exports = LoadedModule();
  return exports.canUnloadNow != nullptr && exports.canUnloadNow() == S_OK;
}

std::u16string EndpointGuid(int index) {
  char text[64];
  std::snprintf(text, sizeof(text), "{7e3f0c2%01x-51a4-4b8e-9c2d-%012llx}", index & 0xF, 0x3a5b7c9d0000ull + static_cast<unsigned>(index));
  return platform::Utf8ToUtf16(text);
}

std::u16string EndpointKey(int index, const char16_t* subkey) {
  return std::u16string(platform::devices::kRenderEndpointsPath) + u"\\" + EndpointGuid(index) + u"\\" + subkey;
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
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(EndpointGuid(i)));
    // Speaker mode 1 lets the effect process; an absent value would bypass it.
    WriteDword(EndpointKey(i, u"FxProperties"), kSpeakerModeValue, 1);
  }
  ASSERT_EQ(RegisterModule(), S_OK);
}

void WriteDword(const std::u16string& path, const char16_t* name, DWORD value) {
  WriteValue(path, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

void WriteBinary(const std::u16string& path, const char16_t* name, const std::vector<BYTE>& bytes) {
  WriteValue(path, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

void WriteString(const std::u16string& path, const char16_t* name, const std::u16string& text) {
  WriteValue(path, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

void DeleteValue(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

void DeleteKeyTree(const std::u16string& path) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }

void WriteSettings(const Settings& settings) {
  const std::u16string path = kSettingsPath;
  WriteDword(path, u"TarvokEnabled", settings.enabled);
  WriteDword(path, u"Tarvok3dEnabled", settings.threeD);
  WriteDword(path, u"TarvokAutoVolumeEnabled", settings.autoVolume);
  WriteDword(path, u"3DSoundTarget", settings.soundTarget);
  WriteDword(path, u"DisableSpeakerModeMonitoring", settings.disableSpeakerModeMonitoring);
}

std::vector<BYTE> MakePreset(double tapLevel, int tapPosition, double channelGainDb, double masterGainDb) {
  std::vector<BYTE> out;
  out.reserve(16 + 2 * (10 + 13 + 1024 * 3));
  AppendTag(out, "tknp");
  Append32(out, 2);
  Append32(out, 1);
  Append32(out, GainCode(masterGainDb, -12.0, 0.0));
  for (BYTE channel = 0; channel < 2; ++channel) {
    AppendTag(out, "tkcp");
    out.push_back(channel);
    out.push_back(0);
    Append32(out, GainCode(channelGainDb, -12.0, 12.0));
    AppendTag(out, "tkfd");
    Append32(out, 48000);
    out.push_back(0);
    Append32(out, 1024 * 3);
    const std::int32_t tap = static_cast<std::int32_t>(std::lround(tapLevel * 4194304.0));
    for (int i = 0; i < 1024; ++i) {
      const std::int32_t value = i == tapPosition ? std::clamp(tap, -8388608, 8388607) : 0;
      out.push_back(static_cast<BYTE>(value));
      out.push_back(static_cast<BYTE>(value >> 8));
      out.push_back(static_cast<BYTE>(value >> 16));
    }
  }
  return out;
}

EndpointStores::EndpointStores(int index) {
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(index, u"Properties"), STGM_READ,
                                                  &endpointProperties),
            S_OK);
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(index, u"FxProperties"), STGM_READ,
                                                  &effectProperties),
            S_OK);
}

EndpointStores::~EndpointStores() {
  if (endpointProperties != nullptr) endpointProperties->Release();
  if (effectProperties != nullptr) effectProperties->Release();
}

APOInitSystemEffects EndpointStores::InitBlock() const {
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = kEffectClsid;
  init.pAPOEndpointProperties = endpointProperties;
  init.pAPOSystemEffectsProperties = effectProperties;
  return init;
}

IAudioMediaType* MakeFloatFormat(WORD channels, DWORD framesPerSecond) {
  return new FloatFormat(channels, framesPerSecond);
}

EffectStream::~EffectStream() { Release(); }

HRESULT EffectStream::Create() {
  Release();
  HRESULT hr = CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                                reinterpret_cast<void**>(&apo));
  if (FAILED(hr)) return hr;
  hr = apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt));
  if (FAILED(hr)) return hr;
  return apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config));
}

HRESULT EffectStream::Initialize(const EndpointStores& stores) {
  APOInitSystemEffects init = stores.InitBlock();
  return apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

HRESULT EffectStream::Lock(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace) {
  channels = channelCount;
  if (format != nullptr) format->Release();
  format = MakeFloatFormat(channelCount, framesPerSecond);
  IAudioMediaType* supported = nullptr;
  HRESULT hr = apo->IsOutputFormatSupported(format, format, &supported);
  if (supported != nullptr) supported->Release();
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  supported = nullptr;
  hr = apo->IsInputFormatSupported(format, format, &supported);
  if (supported != nullptr) supported->Release();
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;

  inputBuffer.assign(std::size_t{maxFrames} * channelCount, 0.0f);
  outputBuffer.assign(inPlace ? 0 : std::size_t{maxFrames} * channelCount, 0.0f);
  outputSamples = inPlace ? inputBuffer.data() : outputBuffer.data();
  APO_CONNECTION_DESCRIPTOR input{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputBuffer.data()),
                                  maxFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR output{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outputSamples),
                                   maxFrames, format, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&input};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&output};
  hr = config->LockForProcess(1, inputs, 1, outputs);
  locked = SUCCEEDED(hr);
  return hr;
}

HRESULT EffectStream::Unlock() {
  if (!locked) return S_OK;
  locked = false;
  return config->UnlockForProcess();
}

void EffectStream::Release() {
  if (locked) Unlock();
  if (config != nullptr) config->Release();
  if (rt != nullptr) rt->Release();
  if (apo != nullptr) apo->Release();
  if (format != nullptr) format->Release();
  config = nullptr;
  rt = nullptr;
  apo = nullptr;
  format = nullptr;
}

HRESULT EffectStream::Start(const EndpointStores& stores, WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames,
                            bool inPlace) {
  HRESULT hr = Create();
  if (FAILED(hr)) return hr;
  hr = Initialize(stores);
  if (FAILED(hr)) return hr;
  return Lock(channelCount, framesPerSecond, maxFrames, inPlace);
}

UINT32 EffectStream::Process(const float* input, float* output, UINT32 frames, APO_BUFFER_FLAGS flags) {
  const std::size_t samples = std::size_t{frames} * channels;
  std::copy_n(input, samples, inputBuffer.data());
  APO_CONNECTION_PROPERTY inputProperty{reinterpret_cast<UINT_PTR>(inputBuffer.data()), frames, flags,
                                        APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY outputProperty{reinterpret_cast<UINT_PTR>(outputSamples), 0, BUFFER_INVALID,
                                         APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  rt->APOProcess(1, inputs, 1, outputs);
  std::copy_n(outputSamples, samples, output);
  return outputProperty.u32ValidFrameCount;
}

void SignalSource::Fill(float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    samples[i] = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
}

double EnvironmentSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const double value = std::atof(text);
  return value > 0.0 ? value : fallback;
}

}  // namespace integration
