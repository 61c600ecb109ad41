// The channel-filter step the slot builder and the tool share: which taps the convolver is given
// for the plan's choice, with the 3D switch on or off, spread or not, and when the synthesis fails.
#include "apo/engine/stages/channel_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/engine/stages/engine_constants.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

class ChannelFilterStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateSynthesisPlans()); }
  void TearDown() override { DestroySynthesisPlans(); }

  ChannelTaps Choose(const Preset& preset, uint32_t streamRate, bool threeD) {
    choice = preset.plan.ForStream(0, streamRate);
    return ChooseChannelTaps(choice, threeD ? flatCurve.data() : nullptr, {synthesis.data(), spread.data()});
  }

  FilterChoice choice;
  std::vector<double> flatCurve = std::vector<double>(8192, 0.0);
  std::vector<double> synthesis = std::vector<double>(engine::kSynthesisWorkSize, 7.0);  // not zeroed: the step does it
  std::vector<int32_t> spread = std::vector<int32_t>(engine::kConvolverLength, 7);
};

TEST_F(ChannelFilterStep, ThreeDOffGivesTheMeasuredTapsSpreadWhenThePlanSaysSo) {
  const std::vector<int32_t> taps = Taps({{0, 0.5}, {1, 0.25}, {511, 0.125}, {512, 0.75}});
  const Preset preset = MakePreset({{48000, taps}, {96000, taps}}, {{48000, taps}});

  ChannelTaps chosen = Choose(preset, 48000, false);
  EXPECT_EQ(chosen.synthesised, nullptr);
  EXPECT_EQ(chosen.measured, choice.taps);  // the plan's own, not a copy
  EXPECT_FALSE(chosen.synthesisRan);

  chosen = Choose(preset, 192000, false);
  ASSERT_EQ(chosen.measured, spread.data());
  std::vector<int32_t> expected(kTaps, 0);
  for (int i = 0; i < kTaps / 2; ++i) expected[2 * i] = taps[i];
  EXPECT_EQ(spread, expected);
  spread.assign(kTaps, 7);
  ASSERT_EQ(MeasuredTaps(choice, spread.data()), spread.data());  // the tool's view of the same taps
  EXPECT_EQ(spread, expected);
}

TEST_F(ChannelFilterStep, ThreeDOnGivesTheSynthesisSpreadWhenThePlanSaysSo) {
  // A minimum-phase pair with a flat curve comes back as it is.
  const std::vector<int32_t> taps = Taps({{0, 0.5}, {1, 0.25}});
  const Preset preset = MakePreset({{48000, taps}, {96000, taps}}, {{48000, taps}});
  for (const auto& [rate, step] : {std::pair{48000u, 1}, std::pair{192000u, 2}}) {
    SCOPED_TRACE(rate);
    const ChannelTaps chosen = Choose(preset, rate, true);
    EXPECT_TRUE(chosen.synthesisRan);
    EXPECT_EQ(chosen.synthesis, Status::kOk);
    EXPECT_EQ(chosen.measured, nullptr);
    ASSERT_EQ(chosen.synthesised, synthesis.data());
    for (int i = 0; i < kTaps; ++i) {
      const double want = i == 0 ? 0.5 : i == step ? 0.25 : 0.0;
      ASSERT_NEAR(synthesis[i], want, 1e-4) << i;
    }
  }
}

TEST_F(ChannelFilterStep, FailedSynthesisGivesTheMeasuredTapsAndItsStatus) {
  const std::vector<int32_t> taps = Taps({{0, 0.5}, {1, 0.5}});  // a zero at the Nyquist frequency
  const Preset preset = MakePreset({{48000, taps}, {96000, taps}}, {{48000, taps}});
  ChannelTaps chosen = Choose(preset, 48000, true);
  EXPECT_TRUE(chosen.synthesisRan);
  EXPECT_TRUE(chosen.synthesis == Status::kCepstrumNotReal || chosen.synthesis == Status::kResponseNotReal)
      << chosen.synthesis.Text();
  EXPECT_EQ(chosen.synthesised, nullptr);
  EXPECT_EQ(chosen.measured, choice.taps);

  chosen = Choose(preset, 192000, true);
  EXPECT_FALSE(chosen.synthesis);
  ASSERT_EQ(chosen.measured, spread.data());
  EXPECT_EQ(spread[0], taps[0]);
  EXPECT_EQ(spread[1], 0);
  EXPECT_EQ(spread[2], taps[1]);
}

TEST_F(ChannelFilterStep, AChannelThePlanPassesThroughGetsNoTaps) {
  const Preset preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}});
  for (bool threeD : {false, true}) {
    const ChannelTaps chosen = Choose(preset, 44100, threeD);
    EXPECT_EQ(chosen.synthesised, nullptr);
    EXPECT_EQ(chosen.measured, nullptr);
    EXPECT_FALSE(chosen.synthesisRan);
    EXPECT_EQ(MeasuredTaps(choice, spread.data()), nullptr);
  }
}

}  // namespace
