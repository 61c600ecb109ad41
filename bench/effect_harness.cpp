/*
 * Builds an emulated machine in the registry and drives one effect object from the audio engine's
 * side, timing its initialise and lock calls. LoadModule fills the shared exports that
 * BuildMachine needs to register the module, so it has to run first unless registration is turned
 * off. An EffectInstance then goes through Create, Initialize, Open, Process and Close in that
 * order, with Process working in place on the buffer that Open allocates. PeriodicSignal supplies
 * repeating input, and BufferChange measures how far each output departs from the one before.
 */
#include "bench/effect_harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "apo/settings/preset_writer.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/failure.h"
#include "audio_engine/media_type.h"
#include "bench/call_timing.h"
#include "platform/registry.h"

namespace bench {

namespace {

tarvok::ModuleExports exports;  // the module, once loaded

// Two channels, each with one filter per rate: a main tap of 0.5 and a decaying random tail.
std::vector<BYTE> PresetBytes() {
  PresetDescription preset;
  preset.headerMode = 0;
  // One generator runs on through both channels and all rates, so the six filters differ, while
  // the fixed seed gives the same taps on every call.
  std::mt19937 rng(1234u);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (uint8_t channel = 0; channel < 2; ++channel) {
    ChannelDescription description;
    description.channel = channel;
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
      std::vector<int32_t> taps(1024);
      for (int i = 0; i < 1024; ++i) {
        // On the convolver's 2^22 = 1.0 scale.
        const double tap = i == 0 ? 0.5 : 0.05 * noise(rng) * std::exp(-i / 150.0);
        // The main tap becomes 0.5 * 4194304 = 2097152; by tap 150 the tail is at most about
        // 77150.
        taps[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(tap * 4194304.0));
      }
      description.filters.push_back(MakeFilter(rate, taps));
    }
    preset.channels.push_back(description);
  }
  return WritePreset(preset);
}

}  // namespace

bool LoadModule(std::string* error) {
  if (exports.module != nullptr) return true;
  exports = tarvok::LoadModuleExports(TARVOK_MODULE_PATH);
  if (exports.module == nullptr) {
    *error = std::string("cannot load ") + TARVOK_MODULE_PATH;
    return false;
  }
  if (exports.registerServer == nullptr) {
    *error = "the module exports no DllRegisterServer";
    return false;
  }
  return true;
}

// Only the low eight bits of the index reach the text, as the last two hex digits: 26 ends in
// "1a}", and 256 gives the same GUID as 0.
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
  try {
    for (int i = 0; i < endpoints; ++i) {
      if (!tarvok::AddEndpoint(EndpointGuid(i), 1, 0)) return false;
    }
    tarvok::WriteSettings(settings);
    tarvok::WriteDefaultPreset(validPreset ? PresetBytes() : std::vector<BYTE>{});
  } catch (const tarvok::Failure&) {
    return false;
  }
  if (!registerModule) return true;
  // Only S_OK counts, so another success code such as S_FALSE is reported as failure too.
  return exports.registerServer != nullptr && exports.registerServer() == S_OK;
}

bool WriteSetting(const WCHAR* name, DWORD value) {
  try {
    tarvok::WriteSetting(name, value);
    return true;
  } catch (const tarvok::Failure&) {
    return false;
  }
}

// ---- EffectInstance ---------------------------------------------------------------------------

EffectInstance::~EffectInstance() { Release(); }

HRESULT EffectInstance::Create() { return effect.Create(); }

HRESULT EffectInstance::Initialize(int endpointIndex) {
  const HRESULT hr = stores.Open(EndpointGuid(endpointIndex));
  if (FAILED(hr)) return hr;
  // The clock starts after the stores are open, so their cost stays out of the figure.
  const int64_t t0 = NowNs();
  const HRESULT initialized = stores.InitializeEffect(effect.apo.Get());
  initializeNs = NowNs() - t0;
  return initialized;
}

HRESULT EffectInstance::Open(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames) {
  const tarvok::ComPtr<IAudioMediaType> requested =
      tarvok::EngineMediaType::FromBytes(tarvok::PlainFormatBlock(WAVE_FORMAT_IEEE_FLOAT, channelCount, 32, framesPerSecond));
  tarvok::ComPtr<IAudioMediaType> accepted;
  HRESULT hr = effect.apo->IsInputFormatSupported(nullptr, requested.Get(), accepted.Receive());
  // S_FALSE is a success code that offers a different format; it becomes E_FAIL so that callers
  // testing FAILED see the refusal.
  if (hr != S_OK || !accepted) return FAILED(hr) ? hr : E_FAIL;
  tarvok::ComPtr<IAudioMediaType> output;
  hr = effect.apo->IsOutputFormatSupported(accepted.Get(), accepted.Get(), output.Receive());
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  format = std::move(accepted);
  channels = channelCount;
  // aligned_alloc wants a size that is a multiple of the alignment: 441 stereo frames take 3528
  // bytes, rounded up to 3584, while 480 frames fill exactly 3840.
  const size_t bytes = (size_t{maxFrames} * channelCount * sizeof(float) + 63) / 64 * 64;
  buffer = static_cast<float*>(std::aligned_alloc(64, bytes));
  std::memset(buffer, 0, bytes);
  // The descriptor holds plain pointers to the buffer and the format, so both members must outlive
  // the lock.
  inputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(buffer), maxFrames, format.Get(),
                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  outputDescriptor = inputDescriptor;
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&inputDescriptor};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&outputDescriptor};
  const int64_t t0 = NowNs();
  hr = effect.config->LockForProcess(1, inputs, 1, outputs);
  lockNs = NowNs() - t0;
  locked = SUCCEEDED(hr);
  return hr;
}

void EffectInstance::Process(UINT32 frames) {
  inputProperty = {reinterpret_cast<UINT_PTR>(buffer), frames, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  // The output starts as invalid with no frames because the effect reports its own result there;
  // both properties are therefore rebuilt for every buffer.
  outputProperty = {reinterpret_cast<UINT_PTR>(buffer), 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  effect.rt->APOProcess(1, inputs, 1, outputs);
}

HRESULT EffectInstance::Close() {
  if (!locked) return S_OK;
  // Cleared before the call, so a second Close returns S_OK without unlocking again, even if this
  // unlock fails.
  locked = false;
  return effect.config->UnlockForProcess();
}

// Unlocks while the interfaces still exist, and drops them before the format and buffer they were
// given. Repeating it is harmless, as when the destructor follows an explicit call.
void EffectInstance::Release() {
  Close();
  effect = tarvok::EffectInterfaces{};
  stores = tarvok::EndpointStores{};
  format.Reset();
  std::free(buffer);
  buffer = nullptr;
}

// ---- PeriodicSignal ---------------------------------------------------------------------------

PeriodicSignal::PeriodicSignal(int channelCount) : channels(channelCount), period(size_t{kPeriod} * channelCount) {
  const double twoPi = 6.283185307179586;
  for (int n = 0; n < kPeriod; ++n) {
    for (int c = 0; c < channels; ++c) {
      // Both sines complete whole cycles in the period, 1 and 50, so the wrap has no jump; at
      // 48000 frames per second they are 100 Hz and 5000 Hz.
      const double low = 0.25 * std::sin(twoPi * n / kPeriod + c);
      const double high = 0.2 * std::sin(twoPi * 50.0 * n / kPeriod + 2.0 * c);
      period[static_cast<size_t>(n * channels + c)] = static_cast<float>(low + high);
    }
  }
}

// Copies in pieces split at the end of the period, and keeps the position between calls. From
// position 400, 300 frames are copied as 80 and then 220, leaving the position at 220.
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

// The first call compares against zeros and so returns the buffer's own peak. The output must hold
// at least as many samples as the constructor was given.
float BufferChange::Next(const float* output) {
  float worst = 0.0f;
  for (size_t i = 0; i < previous.size(); ++i) {
    worst = std::max(worst, std::fabs(output[i] - previous[i]));
    previous[i] = output[i];
  }
  return worst;
}

}  // namespace bench
