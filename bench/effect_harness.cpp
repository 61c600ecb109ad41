#include "bench/effect_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bench/call_timing.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"

namespace bench {

namespace {

constexpr const WCHAR* kSettingsKey = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings");
constexpr const WCHAR* kPresetsKey = WIDE("Software\\Mirelund\\TARVOKAPO\\Presets");
constexpr const WCHAR* kSpeakerModeValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6");
constexpr const WCHAR* kBypassRequestValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26");

struct ModuleExports {
  HMODULE module = nullptr;
  HRESULT (*registerServer)() = nullptr;
};
ModuleExports exports;  // the module, once loaded

bool SetValue(const WideString& keyPath, const WCHAR* name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExW(key, name, 0, type, data, size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

bool SetDword(const WideString& keyPath, const WCHAR* name, DWORD value) {
  return SetValue(keyPath, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void PutTag(std::vector<BYTE>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(tag[i]));
}
void PutU32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The stored preset format: header, two channel chunks, each with one filter chunk per rate.
std::vector<BYTE> PresetBytes() {
  std::vector<BYTE> out;
  PutTag(out, "tknp");
  PutU32(out, 2);           // channel chunks
  PutU32(out, 0);           // header mode
  PutU32(out, 0xFFFFFFFFu); // master gain 0 dB
  std::mt19937 rng(1234u);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (int channel = 0; channel < 2; ++channel) {
    PutTag(out, "tkcp");
    out.push_back(static_cast<BYTE>(channel));
    out.push_back(0);          // not bypassed
    PutU32(out, 0x7FFFFFFFu);  // gain 0 dB
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
      PutTag(out, "tkfd");
      PutU32(out, rate);
      out.push_back(0);     // 24-bit samples
      PutU32(out, 3 * 1024);
      for (int i = 0; i < 1024; ++i) {
        // A main tap of 0.5 and a decaying random tail, on the convolver's 2^22 = 1.0 scale.
        const double tap = i == 0 ? 0.5 : 0.05 * noise(rng) * std::exp(-i / 150.0);
        const auto v = static_cast<int32_t>(std::lround(tap * 4194304.0));
        const auto u = static_cast<uint32_t>(v);
        out.push_back(static_cast<BYTE>(u));
        out.push_back(static_cast<BYTE>(u >> 8));
        out.push_back(static_cast<BYTE>(u >> 16));
      }
    }
  }
  return out;
}

WideString EndpointKey(int index, const WCHAR* subkey) {
  return WideString(platform::devices::kRenderEndpointsPath) + WIDE("\\") + EndpointGuid(index) + WIDE("\\") + subkey;
}

}  // namespace

bool LoadModule(std::string* error) {
  if (exports.module != nullptr) return true;
  exports.module = LoadLibraryW(platform::Utf8ToUtf16(TARVOK_MODULE_PATH).c_str());
  if (exports.module == nullptr) {
    *error = std::string("cannot load ") + TARVOK_MODULE_PATH;
    return false;
  }
  exports.registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(exports.module, "DllRegisterServer"));
  if (exports.registerServer == nullptr) {
    *error = "the module exports no DllRegisterServer";
    return false;
  }
  return true;
}

WideString EndpointGuid(int index) {
  WCHAR text[64];
  const char* base = "{5f1d6e2a-7c3b-4a9e-9d10-2b6c8e4f0a";
  int n = 0;
  for (const char* p = base; *p != 0; ++p) text[n++] = static_cast<WCHAR>(*p);
  const char* hex = "0123456789abcdef";
  text[n++] = static_cast<WCHAR>(hex[(index >> 4) & 15]);
  text[n++] = static_cast<WCHAR>(hex[index & 15]);
  text[n++] = WIDE('}');
  return WideString(text, static_cast<size_t>(n));
}

bool BuildMachine(const EffectSettingsValues& settings, bool validPreset, int endpoints, bool registerModule) {
  platform::registry::Reset();
  for (int i = 0; i < endpoints; ++i) {
    if (!platform::devices::AddRenderEndpoint(EndpointGuid(i))) return false;
    if (!SetDword(EndpointKey(i, WIDE("FxProperties")), kSpeakerModeValue, 1)) return false;
    if (!SetDword(EndpointKey(i, WIDE("FxProperties")), kBypassRequestValue, 0)) return false;
  }
  bool ok = SetDword(kSettingsKey, kEnabledValue, settings.enabled) &&
            SetDword(kSettingsKey, kThreeDValue, settings.threeD) &&
            SetDword(kSettingsKey, kAutoVolumeValue, settings.autoVolume) &&
            SetDword(kSettingsKey, kSoundTargetValue, settings.soundTarget) &&
            SetDword(kSettingsKey, WIDE("DisableSpeakerModeMonitoring"), settings.disableSpeakerModeMonitoring);
  const std::vector<BYTE> preset = validPreset ? PresetBytes() : std::vector<BYTE>{};
  ok = ok && SetValue(kPresetsKey, WIDE("Default"), REG_BINARY, preset.data(), static_cast<DWORD>(preset.size()));
  if (!registerModule) return ok;
  return ok && exports.registerServer != nullptr && exports.registerServer() == S_OK;
}

bool WriteSetting(const WCHAR* name, DWORD value) { return SetDword(kSettingsKey, name, value); }

// ---- FloatMediaType ---------------------------------------------------------------------------

FloatMediaType::FloatMediaType(WORD channels, DWORD framesPerSecond) {
  format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  format.nChannels = channels;
  format.nSamplesPerSec = framesPerSecond;
  format.nBlockAlign = static_cast<WORD>(channels * 4);
  format.nAvgBytesPerSec = framesPerSecond * format.nBlockAlign;
  format.wBitsPerSample = 32;
  format.cbSize = 0;
}

FloatMediaType* FloatMediaType::Create(WORD channels, DWORD framesPerSecond) {
  return new FloatMediaType(channels, framesPerSecond);
}

HRESULT FloatMediaType::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAudioMediaType) {
    AddRef();
    *object = static_cast<IAudioMediaType*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FloatMediaType::Release() {
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

HRESULT FloatMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  *compressed = FALSE;
  return S_OK;
}

HRESULT FloatMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  *flags = 0;
  if (theirs != nullptr && std::memcmp(theirs, &format, sizeof format) == 0) {
    *flags = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT FloatMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* out) {
  if (out == nullptr) return E_POINTER;
  out->guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  out->dwSamplesPerFrame = format.nChannels;
  out->dwBytesPerSampleContainer = 4;
  out->dwValidBitsPerSample = 32;
  out->fFramesPerSecond = static_cast<FLOAT>(format.nSamplesPerSec);
  out->dwChannelMask = 0;
  return S_OK;
}

// ---- EffectInstance ---------------------------------------------------------------------------

EffectInstance::~EffectInstance() { Release(); }

HRESULT EffectInstance::Create() {
  HRESULT hr = CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                                reinterpret_cast<void**>(&apo));
  if (FAILED(hr) || apo == nullptr) return FAILED(hr) ? hr : E_FAIL;
  hr = apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt));
  if (FAILED(hr)) return hr;
  return apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config));
}

HRESULT EffectInstance::Initialize(int endpointIndex) {
  HRESULT hr = platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(endpointIndex, WIDE("Properties")),
                                                     STGM_READ, &endpointProperties);
  if (FAILED(hr)) return hr;
  hr = platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(endpointIndex, WIDE("FxProperties")),
                                             STGM_READ, &effectProperties);
  if (FAILED(hr)) return hr;
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = kEffectClsid;
  init.pAPOEndpointProperties = endpointProperties;
  init.pAPOSystemEffectsProperties = effectProperties;
  const int64_t t0 = NowNs();
  hr = apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
  initializeNs = NowNs() - t0;
  return hr;
}

HRESULT EffectInstance::Open(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames) {
  FloatMediaType* requested = FloatMediaType::Create(channelCount, framesPerSecond);
  IAudioMediaType* accepted = nullptr;
  HRESULT hr = apo->IsInputFormatSupported(nullptr, requested, &accepted);
  requested->Release();
  if (hr != S_OK || accepted == nullptr) {
    if (accepted != nullptr) accepted->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  IAudioMediaType* output = nullptr;
  hr = apo->IsOutputFormatSupported(accepted, accepted, &output);
  if (output != nullptr) output->Release();
  if (hr != S_OK) {
    accepted->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  format = accepted;
  channels = channelCount;
  const size_t bytes = (size_t{maxFrames} * channelCount * sizeof(float) + 63) / 64 * 64;
  buffer = static_cast<float*>(std::aligned_alloc(64, bytes));
  std::memset(buffer, 0, bytes);
  inputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(buffer), maxFrames, format,
                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  outputDescriptor = inputDescriptor;
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&inputDescriptor};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&outputDescriptor};
  const int64_t t0 = NowNs();
  hr = config->LockForProcess(1, inputs, 1, outputs);
  lockNs = NowNs() - t0;
  locked = SUCCEEDED(hr);
  return hr;
}

void EffectInstance::Process(UINT32 frames) {
  inputProperty = {reinterpret_cast<UINT_PTR>(buffer), frames, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  outputProperty = {reinterpret_cast<UINT_PTR>(buffer), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  rt->APOProcess(1, inputs, 1, outputs);
}

HRESULT EffectInstance::Close() {
  if (!locked) return S_OK;
  locked = false;
  return config->UnlockForProcess();
}

void EffectInstance::Release() {
  Close();
  if (config != nullptr) config->Release();
  if (rt != nullptr) rt->Release();
  if (apo != nullptr) apo->Release();
  if (endpointProperties != nullptr) endpointProperties->Release();
  if (effectProperties != nullptr) effectProperties->Release();
  if (format != nullptr) format->Release();
  std::free(buffer);
  config = nullptr;
  rt = nullptr;
  apo = nullptr;
  endpointProperties = nullptr;
  effectProperties = nullptr;
  format = nullptr;
  buffer = nullptr;
}

// ---- PeriodicSignal ---------------------------------------------------------------------------

PeriodicSignal::PeriodicSignal(int channelCount) : channels(channelCount), period(size_t{kPeriod} * channelCount) {
  const double twoPi = 6.283185307179586;
  for (int n = 0; n < kPeriod; ++n) {
    for (int c = 0; c < channels; ++c) {
      const double low = 0.25 * std::sin(twoPi * n / kPeriod + c);
      const double high = 0.2 * std::sin(twoPi * 50.0 * n / kPeriod + 2.0 * c);
      period[static_cast<size_t>(n * channels + c)] = static_cast<float>(low + high);
    }
  }
}

void PeriodicSignal::Fill(float* buffer, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, kPeriod - position);
    std::memcpy(buffer, period.data() + static_cast<ptrdiff_t>(position) * channels,
                static_cast<size_t>(n) * channels * sizeof(float));
    buffer += static_cast<ptrdiff_t>(n) * channels;
    frames -= n;
    position = (position + n) % kPeriod;
  }
}

float BufferChange::Next(const float* output) {
  float worst = 0.0f;
  for (size_t i = 0; i < previous.size(); ++i) {
    worst = std::max(worst, std::fabs(output[i] - previous[i]));
    previous[i] = output[i];
  }
  return worst;
}

}  // namespace bench
