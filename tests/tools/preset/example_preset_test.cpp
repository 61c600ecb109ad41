// The default machine's example correction: a plausible loudspeaker correction at every rate,
// checked against its magnitude response computed directly from the taps.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "apo/settings/preset.h"
#include "tools/preset/example_preset.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

// Checks the example preset from design to stored form: the designed taps, their rounding to fixed
// point and the preset bytes that carry them. The magnitude is summed straight from the taps at
// one frequency at a time, so probes need not fall on an FFT grid. The parameterized test judges
// the design's curve, and the preset test then holds the parsed filters to those same designed
// taps.
double MagnitudeDb(const std::vector<double>& taps, double frequency, double rate) {
  std::complex<double> sum = 0.0;
  for (size_t n = 0; n < taps.size(); ++n) {
    sum += taps[n] * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / rate);
  }
  return 20.0 * std::log10(std::abs(sum));
}

class ExampleCorrection : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ExampleCorrection, LiftsTheBassTamesThePresenceAndNeverBoosts) {
  const double rate = GetParam();
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<double> taps = ExampleCorrectionTaps(channel, GetParam());
    ASSERT_EQ(taps.size(), 1024u);
    const double bass = MagnitudeDb(taps, 60.0, rate);
    const double mid = MagnitudeDb(taps, 1000.0, rate);
    // Each channel is probed at its own presence frequency, since the two corrections are not the
    // same curve.
    const double presence = MagnitudeDb(taps, channel == 0 ? 2900.0 : 3300.0, rate);
    const double treble = MagnitudeDb(taps, 12000.0, rate);
    // 1024 taps at high rates are too short to hold all of a 110 Hz shelf; some lift remains.
    EXPECT_GT(bass - mid, rate > 100000 ? 0.5 : 1.5) << "channel " << channel;
    EXPECT_LT(presence - mid, -1.0) << "channel " << channel;
    EXPECT_LT(treble - mid, -0.5) << "channel " << channel;
    // Steps of 10 percent sweep from 20 Hz to below half the rate; the 0.3 dB bound lets the
    // response stray slightly above 0 dB.
    for (double f = 20.0; f < rate / 2; f *= 1.1) {
      EXPECT_LT(MagnitudeDb(taps, f, rate), 0.3) << f << " Hz, channel " << channel;
    }
    // The tail is faded out within the 1024 taps.
    EXPECT_LT(std::fabs(taps.back()), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ExampleCorrection, ::testing::ValuesIn(kExampleRates));

TEST(ExamplePreset, ParsesWithBothChannelsAndEveryRateUsable) {
  const std::vector<unsigned char> bytes = ExamplePresetBytes();
  EXPECT_EQ(bytes, ExamplePresetBytes()) << "made the same way every time";
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(bytes.data(), bytes.size()));
  ASSERT_EQ(preset.channels.size(), 2u);
  EXPECT_DOUBLE_EQ(preset.MasterGain(), 1.0);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(preset.ChannelGain(channel), 1.0, 1e-6);
    EXPECT_FALSE(preset.IsChannelBypassed(channel));
    for (uint32_t rate : kExampleRates) {
      ImpulseResponse ir;
      // The rate is an input here: it selects the filter that LoadChannelFilter copies into the
      // samples.
      ir.sampleRate = rate;
      ASSERT_TRUE(preset.LoadChannelFilter(channel, ir)) << rate;
      ASSERT_EQ(ir.sampleCount, 1024);
      // Stored taps are the design's, rounded to 24-bit steps of 2^-22.
      const std::vector<double> taps = ExampleCorrectionTaps(channel, rate);
      for (int i = 0; i < 1024; ++i) {
        // Rounding to the nearest step moves a tap by at most half a step, hence this bound.
        ASSERT_NEAR(ir.samples[static_cast<size_t>(i)] / kUnityTap, taps[static_cast<size_t>(i)], 0.5 / kUnityTap);
      }
    }
  }
}

TEST(FilterTaps, QuantizesToTwoToTheTwentySecondAndRefusesOverflow) {
  std::vector<int32_t> fixed;
  // A false result means that every tap fitted. The range is lopsided: -2.0 gives exactly
  // -8388608, while 1.9999997 times 4194304 is about 8388606.7 and rounds to 8388607, the highest
  // 24-bit value.
  EXPECT_FALSE(QuantizeTaps({1.0, -2.0, 0.5, 1.9999997}, &fixed));
  EXPECT_EQ(fixed, (std::vector<int32_t>{4194304, -8388608, 2097152, 8388607}));
  const auto overflow = QuantizeTaps({0.0, 0.0, 2.0}, &fixed);
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->index, 2u);
  // This scales to about -8388608.8, which rounds to one step below the lowest 24-bit value.
  EXPECT_TRUE(QuantizeTaps({-2.0000002}, &fixed));
  EXPECT_TRUE(QuantizeTaps({std::nan("")}, &fixed));
}

}  // namespace
}  // namespace tarvok
