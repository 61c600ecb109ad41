// The whole format negotiation through an initialised effect, loaded from the module as the
// audio engine loads it: input and output format checks on arbitrary format objects, then
// LockForProcess on arbitrary descriptors, a few buffers when the lock succeeds, and the unlock.
//
// The effect processes (speaker mode that allows it, every stage on, a preset in force), and the
// buffers carry fuzzed sample values: ordinary ones, NaN, infinities, denormals, huge values.
//
// Checks: the answers are consistent (a suggestion only with S_OK/S_FALSE, a float format when
// there is one), the lock state is what the answers said, no format reference is leaked or
// released once too often, and every output sample is finite, hostile input or not.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_engine/effect_instance.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/media_type.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"
#include "tests/integration/integration_harness.h"

namespace {

constexpr const WCHAR* kEndpointGuid = WIDE("{9a3c1f70-4e2b-4d6a-8b1e-0f2a3c4d5e6f}");


// The module loaded and registered, and the endpoint the effects are initialised on, once for
// the whole run.
tarvok::EndpointStores& TheEndpoint() {
  static tarvok::EndpointStores* stores = [] {
    const tarvok::ModuleExports module = tarvok::LoadModuleExports(TARVOK_MODULE_PATH);
    CHECK(module.module != nullptr);
    CHECK(module.registerServer != nullptr);
    platform::registry::Reset();
    // Processing, not bypassed: speaker mode 1, every stage on, a preset with a filter.
    CHECK(tarvok::AddEndpoint(kEndpointGuid, 1, std::nullopt));
    tarvok::WriteSettings({1, 1, 1, 0xFFFFFFFFu, 0});
    tarvok::WriteDefaultPreset(integration::MakePreset(0.8, 3, -1.0, -2.0));
    CHECK(module.registerServer() == S_OK);
    auto* opened = new tarvok::EndpointStores;
    CHECK(opened->Open(kEndpointGuid) == S_OK);
    return opened;
  }();
  return *stores;
}

// One effect kept across stream negotiations, as the audio engine keeps it: hostile samples of
// one input must leave nothing behind that the next one could see.
tarvok::EffectInterfaces& TheEffect() {
  static tarvok::EffectInterfaces* effect = nullptr;
  if (effect == nullptr) {
    tarvok::EndpointStores& stores = TheEndpoint();
    effect = new tarvok::EffectInterfaces;
    CHECK(effect->Create() == S_OK);
    CHECK(stores.InitializeEffect(effect->apo.Get()) == S_OK);
  }
  return *effect;
}

// A format object from the input: a description the effect reads through
// GetUncompressedAudioFormat, and a wave-format block that either agrees with it (as the audio
// engine's always does) or is raw input bytes. The block is padded to a whole header and then cut
// to 18 + cbSize bytes (40 at least for a format whose header says extensible, so the sub-format
// is there to read): exactly as long as its own header claims.
IAudioMediaType* MakeFormat(fuzz::Input& in) {
  const std::uint8_t mode = in.Take<std::uint8_t>();
  UNCOMPRESSEDAUDIOFORMAT description{};
  const std::uint8_t kind = in.Take<std::uint8_t>();
  description.guidFormatType = kind % 4 == 0 ? KSDATAFORMAT_SUBTYPE_PCM
                               : kind % 4 == 3 ? in.Take<GUID>()
                                               : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  // Small channel counts are the interesting ones; the full range still comes through.
  const std::uint16_t channels = in.Take<std::uint16_t>();
  description.dwSamplesPerFrame = (mode & 0x10) != 0 ? in.Take<DWORD>() : channels % 9;
  description.dwBytesPerSampleContainer = (mode & 0x20) != 0 ? in.Take<DWORD>() : 4;
  description.dwValidBitsPerSample = (mode & 0x40) != 0 ? in.Take<DWORD>() : 32;
  static constexpr float kRates[] = {44100.0f, 48000.0f, 96000.0f, 8000.0f, 192000.0f, 384000.0f, 10.0f, 0.0f};
  description.fFramesPerSecond = (mode & 0x80) != 0 ? in.Take<float>() : kRates[mode & 7];
  description.dwChannelMask = in.Take<DWORD>();
  const HRESULT result = (mode & 0x08) != 0 ? static_cast<HRESULT>(in.Take<std::uint32_t>()) : S_OK;

  std::vector<BYTE> block;
  if ((kind & 0x80) != 0) {
    block = in.Bytes(in.Take<std::uint8_t>() % 48);
  } else {
    const DWORD rate = description.fFramesPerSecond > 0.0f && description.fFramesPerSecond < 4.0e9f
                           ? static_cast<DWORD>(description.fFramesPerSecond)
                           : 0;
    block = tarvok::ExtensibleFormatBlock(description.guidFormatType, static_cast<WORD>(description.dwSamplesPerFrame),
                                          static_cast<WORD>(8 * description.dwBytesPerSampleContainer),
                                          static_cast<WORD>(description.dwValidBitsPerSample), rate,
                                          description.dwChannelMask);
  }
  if (block.size() < sizeof(WAVEFORMATEX)) block.resize(sizeof(WAVEFORMATEX));
  WAVEFORMATEX header;
  std::memcpy(&header, block.data(), sizeof(header));
  std::size_t size = sizeof(WAVEFORMATEX) + header.cbSize;
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE) size = std::max(size, sizeof(WAVEFORMATEXTENSIBLE));
  block.resize(size);
  return tarvok::EngineMediaType::Answering(std::move(block), {description, result, (kind & 0x40) != 0 ? TRUE : FALSE})
      .Detach();
}

void CheckAnswer(HRESULT hr, IAudioMediaType* supported) {
  if (hr != S_OK && hr != S_FALSE) {
    CHECK(supported == nullptr);
    return;
  }
  CHECK(supported != nullptr);
  if (hr == S_FALSE) {
    // The suggestion is the effect's own object.
    UNCOMPRESSEDAUDIOFORMAT format{};
    CHECK(supported->GetUncompressedAudioFormat(&format) == S_OK);
    // A suggestion is always a stream the effect processes.
    CHECK(format.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    CHECK(format.dwBytesPerSampleContainer == 4 && format.dwValidBitsPerSample == 32);
    CHECK(format.dwSamplesPerFrame >= 1 && format.dwSamplesPerFrame <= 4096);
    CHECK(format.fFramesPerSecond >= 10.0f && format.fFramesPerSecond <= 384000.0f);
  }
  supported->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvok::EffectInterfaces& effect = TheEffect();
  fuzz::Input in(data, size);

  IAudioMediaType* formats[2] = {MakeFormat(in), MakeFormat(in)};
  const std::uint8_t questions = in.Take<std::uint8_t>();
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t bits = static_cast<std::uint8_t>(questions >> (2 * q));
    IAudioMediaType* opposite = (bits & 2) != 0 ? nullptr : formats[(q + 1) % 2];
    IAudioMediaType* supported = nullptr;
    const HRESULT hr = (bits & 1) != 0 ? effect.apo->IsInputFormatSupported(opposite, formats[q % 2], &supported)
                                       : effect.apo->IsOutputFormatSupported(opposite, formats[q % 2], &supported);
    CheckAnswer(hr, supported);
  }

  // Descriptors: up to two a side, each naming one of the two formats (or none), a buffer, a
  // maximum frame count and a signature.
  const std::uint8_t shape = in.Take<std::uint8_t>();
  const UINT32 inputCount = shape % 3;
  const UINT32 outputCount = (shape / 3) % 3;
  const bool inPlace = (shape & 0x80) != 0;
  APO_CONNECTION_DESCRIPTOR descriptors[4] = {};
  APO_CONNECTION_DESCRIPTOR* inputs[2] = {&descriptors[0], &descriptors[1]};
  APO_CONNECTION_DESCRIPTOR* outputs[2] = {&descriptors[2], &descriptors[3]};
  // Buffers hold at most 2^20 samples whatever the format says, so maxFrameCount is capped to it.
  std::vector<float> buffers[4];
  for (int d = 0; d < 4; ++d) {
    const std::uint8_t pick = in.Take<std::uint8_t>();
    APO_CONNECTION_DESCRIPTOR& descriptor = descriptors[d];
    descriptor.Type = (pick & 0x10) != 0 ? APO_CONNECTION_BUFFER_TYPE_ALLOCATED : APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
    descriptor.pFormat = (pick & 3) == 3 ? nullptr : formats[(pick & 3) % 2];
    descriptor.u32Signature = (pick & 0x20) != 0 ? in.Take<UINT32>() : APO_CONNECTION_DESCRIPTOR_SIGNATURE;
    UINT32 channels = 1;
    if (descriptor.pFormat != nullptr) {
      UNCOMPRESSEDAUDIOFORMAT format{};
      if (SUCCEEDED(descriptor.pFormat->GetUncompressedAudioFormat(&format))) {
        channels = std::clamp<UINT32>(format.dwSamplesPerFrame, 1, 4096);
      }
    }
    const UINT32 maxFrames = std::min<UINT32>(in.Take<std::uint16_t>() % 4097, (1u << 20) / channels);
    descriptor.u32MaxFrameCount = maxFrames;
    if (d == 2 && inPlace) {
      descriptor.pBuffer = descriptors[0].pBuffer;
    } else {
      buffers[d].assign(std::size_t{maxFrames} * channels + 1, 0.25f);
      descriptor.pBuffer = reinterpret_cast<UINT_PTR>(buffers[d].data());
    }
  }
  const HRESULT locked = effect.config->LockForProcess(inputCount, inputs, outputCount, outputs);
  if (locked == S_OK) {
    // Buffers as the engine would run them: at most the locked maximum, valid or silent.
    CHECK(inputCount == 1 && outputCount == 1);
    UINT32 channels = 0;
    CHECK(effect.apo->GetInputChannelCount(&channels) == S_OK);
    const std::uint8_t calls = in.Take<std::uint8_t>() % 8;
    for (std::uint8_t c = 0; c < calls; ++c) {
      const UINT32 limit = std::min(descriptors[0].u32MaxFrameCount, descriptors[2].u32MaxFrameCount);
      const UINT32 frames = limit == 0 ? 0 : in.Take<std::uint16_t>() % (limit + 1);
      // Input samples: a steady level, or fuzzed values among ordinary ones.
      float* in0 = reinterpret_cast<float*>(descriptors[0].pBuffer);
      const std::size_t samples = std::size_t{frames} * channels;
      const std::uint8_t sampleMode = in.Take<std::uint8_t>();
      for (std::size_t i = 0; i < samples; ++i) {
        const float ordinary = 0.25f * std::sin(0.01f * static_cast<float>(i));
        in0[i] = (sampleMode & 3) == 0 && !in.Empty() ? fuzz::HostileSample(in, ordinary) : ordinary;
      }
      APO_CONNECTION_PROPERTY input{descriptors[0].pBuffer, frames,
                                    (sampleMode & 0x80) != 0 ? BUFFER_SILENT : BUFFER_VALID,
                                    APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY output{descriptors[2].pBuffer, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
      APO_CONNECTION_PROPERTY* inputProperties[1] = {&input};
      APO_CONNECTION_PROPERTY* outputProperties[1] = {&output};
      effect.rt->APOProcess(1, inputProperties, 1, outputProperties);
      CHECK(output.u32ValidFrameCount == frames);
      // A silent buffer's samples mean nothing (the effect does not write them): only valid ones count.
      if (output.u32BufferFlags == BUFFER_VALID) {
        const float* out0 = reinterpret_cast<const float*>(descriptors[2].pBuffer);
        for (std::size_t i = 0; i < samples; ++i) CHECK(std::isfinite(out0[i]));
      }
    }
    CHECK(effect.config->UnlockForProcess() == S_OK);
  } else {
    CHECK(effect.config->UnlockForProcess() == APOERR_ALREADY_UNLOCKED);
  }

  // Whatever the effect kept of the formats, it gave back.
  for (IAudioMediaType* format : formats) CHECK(format->Release() == 0);
  return 0;
}
