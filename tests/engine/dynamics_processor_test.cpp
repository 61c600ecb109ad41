#include "apo/engine/dynamics_processor.h"
#include "tests/float_mode.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using tarvok::testing::FloatMode;

constexpr float kFloor = 1e-10f;

// An interleaved stream of `channels` channels; channels 0 and 1 carry f(t), the others a marker.
std::vector<float> Stream(int32_t frames, int32_t channels, auto f) {
  std::vector<float> buffer(static_cast<size_t>(frames) * channels);
  for (int32_t t = 0; t < frames; ++t) {
    for (int32_t c = 0; c < channels; ++c) buffer[t * channels + c] = c < 2 ? f(t) : 100.0f + c;
  }
  return buffer;
}

std::vector<float> Sine(int32_t frames, double hz, double rate, float amplitude) {
  return Stream(frames, 2, [&](int32_t t) {
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * t / rate));
  });
}

class DynamicsTest : public ::testing::Test {
 protected:
  void Prepare(float rate) { processor.SetSampleRate(rate, params); }
  void Feed(std::vector<float>& buffer, int32_t channels = 2) {
    processor.Process(static_cast<int32_t>(buffer.size() / channels), channels, buffer.data(), params, buffer.data());
  }
  DynamicsProcessor processor;
  DynamicsParams params{};
};

TEST_F(DynamicsTest, ConstructionSelectsFortyEightThousandWithFlooredDetectors) {
  EXPECT_EQ(processor.SampleRate(), 48000.0f);
  for (int32_t band = 0; band < 3; ++band) {
    EXPECT_EQ(processor.Envelope(band), kFloor);
    EXPECT_EQ(processor.Peak(band), kFloor);
  }
}

class DynamicsRates : public DynamicsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DynamicsRates, TimeConstantsScaleWithTheRate) {
  const float rate = static_cast<float>(GetParam());
  Prepare(rate);
  const float k = static_cast<float>(48000.0 / rate);
  EXPECT_EQ(params.bands[0].attack, static_cast<float>(static_cast<double>(0.000088f) * k));
  EXPECT_EQ(params.bands[1].release, static_cast<float>(static_cast<double>(0.0003f) * k));
  EXPECT_EQ(params.bands[2].makeupGain, 1.41f);
  EXPECT_EQ(params.bands[0].threshold, 0.063f);
}

// Gain at 0 Hz of a set's two sections: sum of the feed-forward over one minus the feedback.
double DcGain(const float* c) {
  double gain = 1.0;
  for (int32_t section = 0; section < 2; ++section) {
    const float* s = c + 5 * section;
    gain *= (static_cast<double>(s[2]) + s[3] + s[4]) / (1.0 - s[0] - s[1]);
  }
  return gain;
}

TEST_P(DynamicsRates, QuietDcPassesThroughTheLowBandWithItsMakeupGain) {
  // Below the threshold the compressor is idle; at DC only the low band passes, times 4.
  Prepare(static_cast<float>(GetParam()));
  const double lowDc = DcGain(DynamicsCoefficientSet(GetParam(), 0));
  ASSERT_NEAR(lowDc, 1.0, 0.1);
  EXPECT_NEAR(DcGain(DynamicsCoefficientSet(GetParam(), 1)), 0.0, 1e-3);
  EXPECT_NEAR(DcGain(DynamicsCoefficientSet(GetParam(), 2)), 0.0, 1e-3);
  std::vector<float> buffer = Stream(GetParam() * 2, 2, [](int32_t) { return 0.01f; });
  Feed(buffer);
  // Single-precision recursions with poles this close to 1 move the DC level by a few tenths of
  // a percent from the coefficients' exact gain.
  EXPECT_NEAR(buffer[buffer.size() - 2], 0.04 * lowDc, 0.01 * 0.04);
  EXPECT_NEAR(buffer[buffer.size() - 1], 0.04 * lowDc, 0.01 * 0.04);
}

TEST_P(DynamicsRates, SilenceAfterSignalDecaysToSilence) {
  Prepare(static_cast<float>(GetParam()));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
  const double rate = GetParam();
  std::vector<float> loud = Stream(GetParam() / 2, 2, [&](int32_t t) {
    return static_cast<float>(0.7 * std::sin(2.0 * std::numbers::pi * 80.0 * t / rate)) + noise(rng);
  });
  Feed(loud);
  ASSERT_GT(processor.Envelope(0), 1e-4f);
  std::vector<float> quiet = Stream(GetParam() * 8, 2, [](int32_t) { return 0.0f; });
  Feed(quiet);
  for (size_t i = quiet.size() - 2000; i < quiet.size(); ++i) ASSERT_LT(std::fabs(quiet[i]), 1e-6f) << i;
  // The gains are back at the band gain: envelopes at the floor.
  for (int32_t band = 0; band < 3; ++band) EXPECT_LT(processor.Envelope(band), 1e-7f) << band;
}

INSTANTIATE_TEST_SUITE_P(Rates, DynamicsRates, ::testing::Values(32000, 44100, 48000, 88200, 96000, 192000));

TEST_F(DynamicsTest, LoudSteadyLowSignalSettlesJustAboveTheThreshold) {
  // At a steady level the envelope settles at the peak's excess over the threshold, which stays
  // below 1/78, where the gain would reach its floor.
  Prepare(48000.0f);
  std::vector<float> buffer = Stream(48000 * 4, 2, [](int32_t) { return 0.9f; });
  Feed(buffer);
  const float peak = processor.Peak(0);
  EXPECT_GT(peak, 0.063f);
  EXPECT_LT(peak, 0.063f + 1.0f / 78.0f);
  EXPECT_NEAR(processor.Envelope(0), peak - 0.063f, 1e-5f);
  // The output is that peak times the make-up gain of 4.
  EXPECT_NEAR(buffer.back(), 4.0f * peak, 1e-3f);
}

TEST_F(DynamicsTest, LoudLowToneIsHeldFarBelowItsInputLevel) {
  Prepare(48000.0f);
  std::vector<float> tone = Sine(48000 * 4, 60.0, 48000.0, 0.9f);
  Feed(tone);
  // The envelope stays below 1/78: the gain never reaches its floor.
  EXPECT_GT(processor.Envelope(0), 0.005f);
  EXPECT_LT(processor.Envelope(0), 1.0f / 78.0f);
  std::vector<float> tail = Sine(24000, 60.0, 48000.0, 0.9f);
  Feed(tail);
  float output = 0.0f;
  for (float v : tail) output = std::fmax(output, std::fabs(v));
  EXPECT_GT(output, 0.25f);
  EXPECT_LT(output, 0.5f);
}

TEST_F(DynamicsTest, OutputNeverExceedsJustBelowFullScale) {
  Prepare(48000.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> huge(-8.0f, 8.0f);
  // A sudden loud burst: the compressor needs time, so the make-up gains push past full scale.
  std::vector<float> buffer = Stream(48000, 2, [&](int32_t t) { return t < 100 ? 0.0f : huge(rng); });
  Feed(buffer);
  float highest = 0.0f;
  for (float v : buffer) highest = std::fmax(highest, std::fabs(v));
  EXPECT_LE(highest, 0.99999f);
  EXPECT_EQ(highest, 0.99999f);  // the clip was reached
}

TEST_F(DynamicsTest, UnlistedRateSilencesThePairAndLeavesOtherChannels) {
  for (float rate : {22050.0f, 176400.0f, 0.5f}) {
    Prepare(rate);
    std::vector<float> buffer = Stream(2000, 4, [](int32_t t) { return std::sin(0.01f * t); });
    Feed(buffer, 4);
    for (int32_t t = 0; t < 2000; ++t) {
      ASSERT_EQ(buffer[4 * t], 0.0f) << rate;
      ASSERT_EQ(buffer[4 * t + 1], 0.0f) << rate;
      ASSERT_EQ(buffer[4 * t + 2], 102.0f) << rate;
      ASSERT_EQ(buffer[4 * t + 3], 103.0f) << rate;
    }
  }
}

TEST_F(DynamicsTest, SeparateOutputEqualsInPlace) {
  Prepare(44100.0f);
  DynamicsProcessor twin;
  DynamicsParams twinParams{};
  twin.SetSampleRate(44100.0f, twinParams);
  std::vector<float> in = Sine(5000, 300.0, 44100.0, 0.5f);
  std::vector<float> out(in.size(), 0.0f);
  twin.Process(5000, 2, in.data(), twinParams, out.data());
  Feed(in);
  EXPECT_EQ(out, in);
}

TEST_F(DynamicsTest, OneChannelStreamPassesUnchanged) {
  Prepare(48000.0f);
  std::vector<float> mono(300);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.001f * static_cast<float>(i);
  const std::vector<float> original = mono;
  Feed(mono, 1);  // exactly 300 floats: a read past them would be caught by AddressSanitizer
  EXPECT_EQ(mono, original);
}

TEST_F(DynamicsTest, SetSampleRateResetsDetectorsButKeepsFilterState) {
  Prepare(48000.0f);
  std::vector<float> tone = Sine(20000, 100.0, 48000.0, 0.9f);
  Feed(tone);
  ASSERT_GT(processor.Envelope(0), 1e-3f);
  Prepare(48000.0f);
  EXPECT_EQ(processor.Envelope(0), kFloor);
  EXPECT_EQ(processor.Peak(2), kFloor);
  // The band filters still ring: silence in does not give silence out at once.
  std::vector<float> quiet = Stream(10, 2, [](int32_t) { return 0.0f; });
  Feed(quiet);
  EXPECT_NE(quiet[0], 0.0f);
}

// The stage's arithmetic written plainly, one band filter after the other, for bit-for-bit
// comparison: two second-order sections per band filter, then per band the feedback compressor,
// then the bands summed high to low and limited.
class PlainDynamics {
 public:
  explicit PlainDynamics(int64_t rate) {
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(rate, band);
  }
  void Process(std::vector<float>& buffer, int32_t channels, const DynamicsParams& params) {
    for (size_t f = 0; f < buffer.size() / channels; ++f) {
      float* frame = buffer.data() + f * channels;
      float l[kDynamicsBandCount], r[kDynamicsBandCount];
      for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
        l[band] = Filter(frame[0], coefficients[band], state[2 * band]);
        r[band] = Filter(frame[1], coefficients[band], state[2 * band + 1]);
      }
      for (int32_t band = 0; band < kDynamicsBandCount; ++band) Compress(params.bands[band], detector[band], l[band], r[band]);
      frame[0] = Limit(static_cast<float>((static_cast<double>(l[2]) + l[1]) + l[0]));
      frame[1] = Limit(static_cast<float>((static_cast<double>(r[2]) + r[1]) + r[0]));
    }
  }

 private:
  static float Section(const float* c, float* s) {
    float y = 0.0f;
    for (int k = 0; k < 5; ++k) y = static_cast<float>(static_cast<double>(y) + static_cast<double>(c[k]) * s[k]);
    s[4] = s[3];
    s[3] = s[2];
    s[2] = s[1];
    s[1] = s[0];
    s[0] = y;
    return y;
  }
  static float Filter(float x, const float* c, float* s) {
    s[2] = x;
    s[7] = Section(c, s);
    return Section(c + 5, s + 5);
  }
  static void Compress(const DynamicsBandParams& p, float* d, float& a, float& b) {
    const float t = std::max(d[1] - p.threshold, kFloor);
    const float u = t - d[0];
    d[0] = static_cast<float>(static_cast<double>(d[0]) + static_cast<double>(u > 0.0f ? p.attack : p.release) * u);
    float g = std::max(static_cast<float>(1.0 - static_cast<double>(p.slope) * d[0]), kFloor);
    g = static_cast<float>(static_cast<double>(p.bandGain) * g);
    a = static_cast<float>(static_cast<double>(g) * a);
    b = static_cast<float>(static_cast<double>(g) * b);
    d[1] = std::fmax(std::fabs(a), std::fabs(b));  // a NaN side gives way to the other
    a = static_cast<float>(static_cast<double>(p.makeupGain) * a);
    b = static_cast<float>(static_cast<double>(p.makeupGain) * b);
  }
  static float Limit(float v) { return std::clamp(v, -0.99999f, 0.99999f); }

  const float* coefficients[kDynamicsBandCount];
  float state[2 * kDynamicsBandCount][kDynamicsSetSize] = {};
  float detector[kDynamicsBandCount][2] = {{kFloor, kFloor}, {kFloor, kFloor}, {kFloor, kFloor}};
};

// Random programme material with loud and quiet stretches and silence, at every listed rate,
// in calls of varying size on a four-channel stream.
TEST(Dynamics, EqualsThePlainArithmeticBitForBit) {
  for (const int64_t rate : {44100, 48000, 88200, 96000, 176400, 192000}) {
    DynamicsProcessor processor;
    DynamicsParams params{};
    processor.SetSampleRate(static_cast<float>(rate), params);
    PlainDynamics plain(rate);
    std::mt19937 rng(static_cast<uint32_t>(rate));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x = Stream(6000, 4, [&](int32_t t) {
      const float level = t % 2000 < 300 ? 0.0f : t % 2000 < 1000 ? 0.01f : 1.0f;
      return level * dist(rng);
    });
    for (size_t i = 1; i < x.size(); i += 4) x[i] = dist(rng) * (i % 3000 < 1500 ? 0.2f : 1.0f);
    std::vector<float> want = x;
    plain.Process(want, 4, params);
    size_t done = 0;
    for (int32_t call = 1; done < x.size() / 4; ++call) {
      const size_t n = std::min<size_t>(static_cast<size_t>(call * 37 % 500), x.size() / 4 - done);
      processor.Process(static_cast<int32_t>(n), 4, x.data() + 4 * done, params, x.data() + 4 * done);
      done += n;
    }
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i])) << rate << " sample " << i;
    }
  }
}

// Every lane variant this processor runs, at every listed rate and an unlisted one, on 2, 3 and
// 8 channels, with each combination of the two denormal bits, in calls of random size (zero
// included): loud, quiet, silent and subnormal stretches on both channels independently.
TEST(Dynamics, EveryLaneVariantEqualsThePlainArithmeticBitForBit) {
  ASSERT_FALSE(DynamicsLanesVariants().empty());
  for (const DynamicsLanesVariant& variant : DynamicsLanesVariants()) {
    for (const int64_t rate : {32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
      for (const int32_t channels : {2, 3, 8}) {
        for (const uint32_t mode : {0x0000u, 0x8040u, 0x8000u, 0x0040u}) {
          DynamicsProcessor setup;
          DynamicsParams params{};
          setup.SetSampleRate(static_cast<float>(rate), params);
          DynamicsLaneState state{};
          for (auto& detector : state.detector) detector[0] = detector[1] = kFloor;
          const float* coefficients[kDynamicsBandCount];
          for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(rate, band);

          std::mt19937 rng(static_cast<uint32_t>(rate * 16 + channels * 4 + (mode >> 6)));
          std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
          const float levels[] = {1.0f, 0.05f, 0.0f, 1e-38f, 4.0f, 1e-3f};
          const int32_t frames = 7000;
          std::vector<float> x(static_cast<size_t>(frames) * channels);
          for (int32_t t = 0; t < frames; ++t) {
            for (int32_t c = 0; c < channels; ++c) {
              const float level = c < 2 ? levels[(t / (700 + 300 * c)) % 6] : 50.0f;
              x[static_cast<size_t>(t) * channels + c] = level * dist(rng);
            }
          }
          const FloatMode floatMode(mode);
          std::vector<float> want = x;
          PlainDynamics(rate).Process(want, channels, params);
          std::uniform_int_distribution<int32_t> split(0, 700);
          for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min(split(rng), frames - done);
            float* at = x.data() + static_cast<size_t>(done) * channels;
            variant.process(state, coefficients, params.bands, n, channels, at, at);
            done += n;
          }
          for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i]))
                << variant.name << " rate " << rate << " channels " << channels << " mode " << mode << " sample " << i;
          }
        }
      }
    }
  }
}

// One channel turning NaN does not stop the other: its detector keeps working as the plain
// arithmetic's does, in every variant.
TEST(Dynamics, NanOnOneChannelLeavesTheOtherAsThePlainArithmetic) {
  for (const DynamicsLanesVariant& variant : DynamicsLanesVariants()) {
    DynamicsProcessor setup;
    DynamicsParams params{};
    setup.SetSampleRate(48000.0f, params);
    DynamicsLaneState state{};
    for (auto& detector : state.detector) detector[0] = detector[1] = kFloor;
    const float* coefficients[kDynamicsBandCount];
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(48000, band);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(2 * 3000);
    for (float& v : x) v = dist(rng);
    x[2 * 1000] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> want = x;
    PlainDynamics(48000).Process(want, 2, params);
    variant.process(state, coefficients, params.bands, 3000, 2, x.data(), x.data());
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i])) << variant.name << " sample " << i;
    }
    EXPECT_TRUE(std::isnan(x[2 * 2999]));
    EXPECT_FALSE(std::isnan(x[2 * 2999 + 1]));
  }
}

}  // namespace
