// What the slot chain does with its stages: their order (3D, then automatic volume, then the
// convolvers), the automatic volume stage at rates it has no band filters for, and the column
// gains of a slot that fades out into bypass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "apo/engine/stages/crossfeed_processor.h"
#include "apo/engine/stages/dynamics_processor.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

constexpr UINT32 kFrames = 2048;

// Channels 0 and 1 carry different deterministic noise around -12 dBFS, loud enough for the
// automatic volume stage to compress; channel 2 carries a marker.
std::vector<float> Program(UINT32 frames, UINT32 channels) {
  std::uint32_t state = 0x1234567u;
  return Interleaved(channels, frames, [&](UINT32 f, UINT32 c) {
    if (c >= 2) return 0.001f * static_cast<float>(f % 7 + c);
    state = state * 1664525u + 1013904223u;
    return 0.5f * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f);
  });
}

// A direct convolution of one column with `taps`, 64 frames late, in double precision.
std::vector<double> Convolve(const std::vector<float>& stereo, int channel,
                             const std::vector<std::pair<int, double>>& taps) {
  const size_t frames = stereo.size() / 2;
  std::vector<double> out(frames, 0.0);
  for (size_t n = kLatency; n < frames; ++n) {
    for (const auto& [k, h] : taps) {
      if (n >= kLatency + static_cast<size_t>(k)) out[n] += h * stereo[2 * (n - kLatency - k) + channel];
    }
  }
  return out;
}

// Two minimum-phase filters that differ per channel, so that the synthesis run with the 3D
// switch (flat curve) keeps them and the crossfeed cannot commute with them.
const std::vector<std::pair<int, double>> kLeftTaps = {{0, 0.5}};
const std::vector<std::pair<int, double>> kRightTaps = {{0, 0.25}, {1, 0.125}};

class EngineStageOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    host.preset = MakePreset({{48000, Taps(kLeftTaps)}, {22050, Taps(kLeftTaps)}},
                             {{48000, Taps(kRightTaps)}, {22050, Taps(kRightTaps)}});
  }

  FakeHost host;
};

TEST_F(EngineStageOrderTest, ThreeDThenAutomaticVolumeThenTheConvolvers) {
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""),
                              {{WIDE("TarvokEnabled"), 1},
                               {WIDE("Tarvok3dEnabled"), 1},
                               {WIDE("TarvokAutoVolumeEnabled"), 1},
                               {WIDE("3DSoundTarget"), 0xFFFFFFFF}});
  Settle(*engine, 2);
  const std::vector<float> input = Program(kFrames, 2);
  const std::vector<float> out = RunBuffer(*engine, input, 2);

  // The same stages run by hand, in the order the chain is meant to have, on fresh state (the
  // silence of Settle leaves the engine's stages as good as fresh: every state is zero or at
  // its floor).
  std::vector<float> staged = input;
  const StageFormat format{.sampleRate = 48000, .maxFrames = kFrames, .channels = 2};
  CrossfeedProcessor crossfeed;
  ASSERT_TRUE(crossfeed.Prepare(format));
  crossfeed.Process(staged.data(), 2, kFrames);
  DynamicsProcessor dynamics;
  ASSERT_TRUE(dynamics.Prepare(format));
  dynamics.Process(staged.data(), 2, kFrames);
  const std::vector<double> left = Convolve(staged, 0, kLeftTaps);
  const std::vector<double> right = Convolve(staged, 1, kRightTaps);

  // The filters went through the synthesis and single-precision transforms.
  constexpr double kTolerance = 2e-4;
  for (UINT32 f = 0; f < kFrames; ++f) {
    ASSERT_NEAR(out[2 * f], left[f], kTolerance) << "left, frame " << f;
    ASSERT_NEAR(out[2 * f + 1], right[f], kTolerance) << "right, frame " << f;
  }
}

// Rates the automatic volume stage has no band filters for: the stage stays out of the chain,
// so with the convolvers and the 3D stage off both channels arrive 64 frames late, unchanged.
class AutoVolumeUnlistedRateTest : public EngineStageOrderTest, public ::testing::WithParamInterface<UINT32> {};

TEST_P(AutoVolumeUnlistedRateTest, PassesChannelsZeroAndOneUnchanged) {
  host.rate = GetParam();
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""),
                              {{WIDE("TarvokEnabled"), 1},
                               {WIDE("Tarvok3dEnabled"), 0},
                               {WIDE("TarvokAutoVolumeEnabled"), 1}});
  Settle(*engine, 3);
  ASSERT_TRUE(engine->IsAutoVolumeActive());
  EXPECT_FALSE(engine->Slot(engine->CurrentSlotIndex())->autoVolumeActive);

  const std::vector<float> input = Program(kFrames, 3);
  const std::vector<float> out = RunBuffer(*engine, input, 3);
  // 22050 has filters in the preset: channels 0 and 1 go through them; elsewhere they pass.
  const bool filtered = GetParam() == 22050;
  for (UINT32 f = 0; f < kFrames; ++f) {
    for (UINT32 c = 0; c < 3; ++c) {
      double expected = f < kLatency ? 0.0 : input[3 * (f - kLatency) + c];
      if (filtered && c < 2) {
        const auto& taps = c == 0 ? kLeftTaps : kRightTaps;
        expected = 0.0;
        for (const auto& [k, h] : taps) {
          const int64_t from = static_cast<int64_t>(f) - kLatency - k;
          if (from >= 0) expected += h * input[3 * static_cast<size_t>(from) + c];
        }
      }
      ASSERT_NEAR(out[3 * f + c], expected, 1e-5) << "frame " << f << ", channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, AutoVolumeUnlistedRateTest, ::testing::Values(8000u, 11025u, 22050u, 176400u),
                         [](const auto& info) { return std::to_string(info.param); });

TEST_F(EngineStageOrderTest, AutoVolumeStillRunsAtAListedRate) {
  host.rate = 44100;
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""),
                              {{WIDE("TarvokEnabled"), 1},
                               {WIDE("Tarvok3dEnabled"), 0},
                               {WIDE("TarvokAutoVolumeEnabled"), 1}});
  const PresetSlot* slot = engine->Slot(engine->CurrentSlotIndex());
  EXPECT_TRUE(slot->autoVolumeActive);
  EXPECT_EQ(slot->dynamics.SampleRate(), 44100.0f);
}

// A slot with column gains of +6 dB fades out into bypass: while it fades, its convolvers'
// columns are multiplied by 1.0, not by its gains.
TEST_F(EngineStageOrderTest, ColumnGainsAreOneWhileAFadeIntoBypassRuns) {
  host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.25}})}}, 6.0, 6.0);
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""),
                              {{WIDE("TarvokEnabled"), 1},
                               {WIDE("Tarvok3dEnabled"), 0},
                               {WIDE("TarvokAutoVolumeEnabled"), 0}});
  Settle(*engine, 2);
  const PresetSlot* processing = engine->Slot(engine->CurrentSlotIndex());
  ASSERT_NEAR(processing->channelGains[0], Db(6.0), 1e-9);

  ReportBypassRequest(*engine, true);
  ASSERT_EQ(engine->FadeCounter(engine->CurrentSlotIndex()), 1.0f);
  // Impulses at frames 0 and 4000 of the fade; each comes out 64 frames later as the mix of
  // the bypass slot (1.0) and the fading-out filter (0.5 or 0.25, at gain 1.0).
  const std::vector<float> input =
      Interleaved(2, 4200, [](UINT32 f, UINT32) { return f == 0 || f == 4000 ? 1.0f : 0.0f; });
  const std::vector<float> out = RunBuffer(*engine, input, 2);
  for (const UINT32 at : {0u, 4000u}) {
    const UINT32 f = at + kLatency;
    const double w = static_cast<float>((f + 1) / 8192.0);
    EXPECT_NEAR(out[2 * f], (1.0 - w) * 0.5 + w, 1e-5) << "left, frame " << f;
    EXPECT_NEAR(out[2 * f + 1], (1.0 - w) * 0.25 + w, 1e-5) << "right, frame " << f;
  }
}

}  // namespace
