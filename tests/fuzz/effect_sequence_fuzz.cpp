// A running effect driven through long sequences: buffers of random sizes (with hostile samples
// among ordinary ones) interleaved with setting, preset and endpoint-value changes, then a settled
// comparison with a fresh effect.
//
// Checks: every buffer comes back whole; every output sample is finite; and once the changes stop and the final configuration (3D sound and
// automatic volume off, which keep state of their own) is in force, the effect's output equals a
// fresh effect's on the same input, sample for sample within rounding (kSettledTolerance).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "tests/integration/integration_harness.h"
#include "tools/base/thread_quiescence.h"

namespace {

using namespace integration;

constexpr DWORD kRates[] = {48000, 44100, 96000, 32000, 88200, 192000, 8000, 22050};
constexpr UINT32 kMaxFrames = 1024;
// Two effects plan their transforms separately, and the plans may round differently in the last
// bit: settled means equal within far less than any audible difference.
constexpr float kSettledTolerance = 1e-6f;

using fuzz::Machine;
using fuzz::TheMachine;

void WaitQuiet() { CHECK(TheMachine().quiescence.WaitUntilQuiet(std::chrono::milliseconds(20000))); }

Settings SettingsFrom(fuzz::Input& in) {
  const std::uint8_t bits = in.Take<std::uint8_t>();
  Settings s;
  s.enabled = bits & 1;
  s.threeD = (bits >> 1) & 1;
  s.autoVolume = (bits >> 2) & 1;
  s.soundTarget = (bits & 8) != 0 ? in.Take<std::uint8_t>() % 8 : 0xFFFFFFFFu;
  s.disableSpeakerModeMonitoring = (bits >> 4) & 1;
  return s;
}

// A preset in the stored form, well-formed with fuzzed taps and gains, or raw input bytes.
std::vector<BYTE> PresetFrom(fuzz::Input& in) {
  const std::uint8_t kind = in.Take<std::uint8_t>();
  if (kind % 4 == 3) {
    const std::vector<std::uint8_t> raw = in.Bytes(in.Take<std::uint16_t>() % 8192);
    return {raw.begin(), raw.end()};
  }
  const double level = (in.Take<std::int8_t>()) / 64.0;
  const int position = in.Take<std::uint16_t>() % 1024;
  const double channelGain = in.Take<std::int8_t>() / 10.0;
  const double masterGain = -(in.Take<std::uint8_t>() % 121) / 10.0;
  return MakePreset(level, position, channelGain, masterGain);
}

void ChangeEndpointValue(fuzz::Input& in) {
  const WideString fx = EndpointKey(0, WIDE("FxProperties"));
  switch (in.Take<std::uint8_t>() % 5) {
    case 0: WriteDword(fx, kSpeakerModeValue.Wide(), in.Take<std::uint8_t>() % 4); break;
    case 1: WriteDword(fx, kBypassRequestValue.Wide(), in.Take<std::uint8_t>() % 3); break;
    case 2: DeleteValue(fx, kSpeakerModeValue.Wide()); break;
    case 3: WriteBinary(fx, kEndpointPresetValue.Wide(), PresetFrom(in)); break;
    default: DeleteValue(fx, kEndpointPresetValue.Wide()); break;
  }
}

// Runs one buffer, perhaps with samples that are not ordinary ones (non-finite, overflowing,
// denormal or raw bits), and checks what came back.
void RunBuffer(fuzz::Input& in, EffectStream& effect, SignalSource& source, std::vector<float>& input,
               std::vector<float>& output) {
  const UINT32 frames = in.Take<std::uint16_t>() % (kMaxFrames + 1);
  const std::size_t samples = std::size_t{frames} * effect.channels;
  source.Fill(input.data(), samples);
  const std::uint8_t mode = in.Take<std::uint8_t>();
  if (mode % 4 == 0 && samples > 0) {
    // A few hostile samples at chosen places.
    for (int n = in.Take<std::uint8_t>() % 8; n >= 0; --n) {
      const std::size_t at = in.Take<std::uint16_t>() % samples;
      input[at] = fuzz::HostileSample(in, input[at]);
    }
  } else if (mode % 4 == 1) {
    // A whole buffer of them.
    for (std::size_t i = 0; i < samples; ++i) input[i] = fuzz::HostileSample(in, input[i]);
  }
  const APO_BUFFER_FLAGS flags = (mode & 0x80) != 0 ? BUFFER_SILENT : BUFFER_VALID;
  CHECK(effect.Process(input.data(), output.data(), frames, flags) == frames);
  // A silent buffer passes through marked silent, its samples unwritten and meaning nothing.
  if (flags == BUFFER_VALID) {
    for (std::size_t i = 0; i < samples; ++i) CHECK(std::isfinite(output[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Machine& machine = TheMachine();
  fuzz::Input in(data, size);

  WriteSettings(SettingsFrom(in));
  const std::vector<BYTE> startPreset = PresetFrom(in);
  WriteDefaultPreset(startPreset);
  const WideString fx = EndpointKey(0, WIDE("FxProperties"));
  WriteDword(fx, kSpeakerModeValue.Wide(), 1);
  WriteDword(fx, kBypassRequestValue.Wide(), 0);
  DeleteValue(fx, kEndpointPresetValue.Wide());
  const std::uint8_t shape = in.Take<std::uint8_t>();
  const DWORD rate = kRates[shape % 8];
  const WORD channels = static_cast<WORD>(1 + (shape >> 3) % 8);
  const bool inPlace = (shape & 0x80) != 0;

  EffectStream effect;
  if (effect.Start(*machine.stores, channels, rate, kMaxFrames, inPlace) != S_OK) {
    effect.Release();
    WaitQuiet();
    return 0;
  }
  // As the tool does: the effect's watchers are in place before anything changes.
  WaitQuiet();
  std::vector<float> input(std::size_t{kMaxFrames} * channels), output(input.size());
  SignalSource source(shape);
  for (int step = 0; step < 256 && !in.Empty(); ++step) {
    const std::uint8_t op = in.Take<std::uint8_t>() % 16;
    if (op < 12) {
      RunBuffer(in, effect, source, input, output);
    } else if (op == 12) {
      WriteSettings(SettingsFrom(in));
    } else if (op == 13) {
      WriteDefaultPreset(PresetFrom(in));
    } else if (op == 14) {
      ChangeEndpointValue(in);
    } else {
      // Let the watchers catch up before the next buffers, as a slow stream would.
      WaitQuiet();
    }
  }

  // The final configuration, then enough audio for every fade to finish. The stored preset is
  // read when an effect is created, so it goes back to the one this effect started with.
  WriteDefaultPreset(startPreset);
  WriteSettings({1, 0, 0, 0xFFFFFFFFu, 0});
  WriteDword(fx, kSpeakerModeValue.Wide(), 1);
  WriteDword(fx, kBypassRequestValue.Wide(), 0);
  DeleteValue(fx, kEndpointPresetValue.Wide());
  WaitQuiet();
  for (int b = 0; b < 20; ++b) {
    source.Fill(input.data(), input.size());
    CHECK(effect.Process(input.data(), output.data(), kMaxFrames) == kMaxFrames);
  }
  // Whatever went in before, hostile samples included, the settled effect sounds like a fresh one.
  {
    EffectStream fresh;
    CHECK(fresh.Start(*machine.stores, channels, rate, kMaxFrames, inPlace) == S_OK);
    WaitQuiet();
    std::vector<float> freshOutput(input.size());
    SignalSource common(99);
    for (int b = 0; b < 8; ++b) {
      common.Fill(input.data(), input.size());
      CHECK(effect.Process(input.data(), output.data(), kMaxFrames) == kMaxFrames);
      CHECK(fresh.Process(input.data(), freshOutput.data(), kMaxFrames) == kMaxFrames);
      // 4096 frames refill the convolvers' history and the delays.
      if (b < 4) continue;
      for (std::size_t at = 0; at < output.size(); ++at) {
        if (!(std::fabs(output[at] - freshOutput[at]) <= kSettledTolerance)) {
          std::fprintf(stderr, "buffer %d sample %zu: %.9g after the sequence, %.9g fresh\n", b, at, output[at],
                       freshOutput[at]);
          CHECK(std::fabs(output[at] - freshOutput[at]) <= kSettledTolerance);
        }
      }
    }
    fresh.Release();
  }
  effect.Release();
  WaitQuiet();
  return 0;
}
