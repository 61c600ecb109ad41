// The effect processing a real preset through the module's interfaces: the rate it locks at is
// the rate its filters are built for (also when a format question for another rate comes while
// it is locked), the wrapped effect's result is what the engine filters, a rate without
// automatic-volume filters passes the signal, and a format too wide for a 32-bit byte rate is
// still suggested.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "apo/settings/preset_writer.h"
#include "module_harness.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace pt = platform::testing;

namespace {

constexpr double kUnityTap = 4194304.0;  // 1.0 in the filters' fixed-point scale

// A preset whose two channels hold a single tap at 0 of the given level for each rate.
void InstallPreset(const std::vector<std::pair<uint32_t, double>>& levels) {
  PresetDescription description;
  for (uint8_t c = 0; c < 2; ++c) {
    ChannelDescription channel;
    channel.channel = c;
    for (const auto& [rate, level] : levels) {
      std::vector<int32_t> taps(1024, 0);
      taps[0] = static_cast<int32_t>(level * kUnityTap);
      channel.filters.push_back(MakeFilter(rate, taps));
    }
    description.channels.push_back(channel);
  }
  tarvok::WriteDefaultPreset(WritePreset(description));
}

// Processing on, with only the convolvers (and, when asked, automatic volume) in the chain.
void EnableProcessing(DWORD autoVolume) {
  tarvok::WriteSettings({.threeD = 0, .autoVolume = autoVolume});
#if !defined(_WIN32)
  AllowProcessingSpeakerMode();
#endif
}

// The level the wrapped effect applies before the engine: the stand-in's gain here; under Wine
// there is none to set.
#if defined(_WIN32)
constexpr float kWrappedGain = 1.0f;
void SetWrappedGain() {}
#else
constexpr float kWrappedGain = 2.0f;
void SetWrappedGain() {
  pt::StandardEffectBehaviour behaviour;
  behaviour.gain = kWrappedGain;
  pt::SetStandardEffectBehaviour(behaviour);
}
#endif

class StreamRateTest : public EffectStreamTest {
 protected:
  // Initialises the effect, asks for float stereo at `rate` (accepted as it is) and locks.
  void Start(DWORD rate, DWORD autoVolume = 0) {
    EnableProcessing(autoVolume);
    SetWrappedGain();
    ASSERT_NO_FATAL_FAILURE(CreateEffect());
    ASSERT_EQ(AskOutput(rate), S_OK);
    LockStream(2, rate, kBufferFrames);
  }

  HRESULT AskOutput(DWORD rate) {
    MediaType request(FloatFormat(2, rate));
    MediaType answer;
    return effect->apo->IsOutputFormatSupported(nullptr, request.get(), answer.out());
  }

  // Runs DC buffers until the output settles at `level` times the input (a setting change has
  // been applied by the watcher and its fade has ended); false when it never does.
  bool RunUntilLevel(double level) {
    constexpr float kDc = 0.125f;
    for (int i = 0; i < 5000; ++i) {
      std::fill(stream->inputBuffer.begin(), stream->inputBuffer.end(), kDc);
      stream->Process(effect->rt, kBufferFrames);
      const float last = stream->output()[2 * kBufferFrames - 1];
      if (std::fabs(last - level * kDc) < 1e-6 && i > 20) return true;
      Sleep(1);
    }
    return false;
  }

  static constexpr UINT32 kBufferFrames = 441;
};

// Locked at 44100 with a preset for 44100 (0.25) and 48000 (0.5): the 44100 filter runs on what
// the wrapped effect wrote (twice the input), sample by sample.
TEST_F(StreamRateTest, LockedRateChoosesTheFilterThatFiltersTheWrappedEffectsResult) {
  InstallPreset({{48000, 0.5}, {44100, 0.25}});
  Start(44100);
  const std::vector<float> signal = TestSignal(4 * kBufferFrames, 2);
  std::vector<float> inputAfter;
  const std::vector<float> output = RunSignal(effect->rt, *stream, signal, kBufferFrames, &inputAfter);
  ExpectDelayedSignal(output, signal, 2, 0.25f * kWrappedGain, kEffectLatencyFrames);
  // The engine leaves its gained input in the input buffer: the wrapped effect's result.
  ExpectDelayedSignal(inputAfter, signal, 2, kWrappedGain, 0);
}

// A format question for 48000 while the stream is locked at 44100 changes nothing for the
// stream: the rebuilds that follow (processing switched off and on again) still load the 44100
// filter.
TEST_F(StreamRateTest, FormatQuestionWhileLockedDoesNotChangeTheBuildRate) {
  InstallPreset({{48000, 0.5}, {44100, 0.25}});
  Start(44100);
  ASSERT_TRUE(RunUntilLevel(0.25 * kWrappedGain));
  ASSERT_EQ(AskOutput(48000), S_OK);

  tarvok::WriteSetting(kEnabledSetting, 0);
  ASSERT_TRUE(RunUntilLevel(kWrappedGain)) << "the bypass never arrived";
  tarvok::WriteSetting(kEnabledSetting, 1);
  ASSERT_TRUE(RunUntilLevel(0.25 * kWrappedGain)) << "the rebuild did not load the 44100 filter";

  const std::vector<float> signal = TestSignal(4 * kBufferFrames, 2);
  const std::vector<float> output = RunSignal(effect->rt, *stream, signal, kBufferFrames);
  // The convolver's history still holds the DC of the last buffers for 64 frames.
  const std::vector<float> tail(output.begin() + 2 * kEffectLatencyFrames, output.end());
  const std::vector<float> head(signal.begin(), signal.end() - 2 * kEffectLatencyFrames);
  ExpectDelayedSignal(tail, head, 2, 0.25f * kWrappedGain, 0);
}

// 22050 has no automatic-volume filters: with the stage switched on, the preset's 22050 filter
// still receives the signal, instead of the silence the stage would make of it.
TEST_F(StreamRateTest, RateWithoutAutoVolumeFiltersPassesTheSignal) {
  InstallPreset({{22050, 0.5}});
  Start(22050, /*autoVolume=*/1);
  const std::vector<float> signal = TestSignal(4 * kBufferFrames, 2);
  ExpectDelayedSignal(RunSignal(effect->rt, *stream, signal, kBufferFrames), signal, 2, 0.5f * kWrappedGain,
                      kEffectLatencyFrames);
}

// 16-bit PCM with 4096 channels at 384000 is answered with its float form, whose byte rate
// (4096 x 4 x 384000 = 6291456000) the 32-bit field holds as 6291456000 - 2^32; the effect
// locks with that suggestion.
TEST_F(ModuleTest, WidestFormatIsSuggestedAndLocks) {
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  MediaType request(PcmFormat(16, 4096, 384000));
  MediaType suggestion;
  ASSERT_EQ(effect.apo->IsOutputFormatSupported(nullptr, request.get(), suggestion.out()), S_FALSE);
  const WAVEFORMATEXTENSIBLE format = ReadFormat(suggestion.get()->GetAudioFormat());
  EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(format.Format.nChannels, 4096);
  EXPECT_EQ(format.Format.nSamplesPerSec, 384000u);
  EXPECT_EQ(format.Format.nBlockAlign, 16384);
  EXPECT_EQ(format.Format.nAvgBytesPerSec, 1996488704u);
  MediaType again;
  EXPECT_EQ(effect.apo->IsInputFormatSupported(suggestion.get(), suggestion.get(), again.out()), S_OK);

  Stream stream(4096, 384000, 16);
  stream.inputDescriptor.pFormat = suggestion.get();
  stream.outputDescriptor.pFormat = suggestion.get();
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  UINT32 channels = 0;
  EXPECT_EQ(effect.apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 4096u);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
}

}  // namespace
