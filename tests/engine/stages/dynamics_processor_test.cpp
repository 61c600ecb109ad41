#include "apo/engine/stages/dynamics_processor.h"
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
  void Prepare(float rate) { ASSERT_TRUE(processor.Prepare(StageFormat{.sampleRate = static_cast<UINT32>(rate)})); }
  void Feed(std::vector<float>& buffer, UINT32 channels = 2) {
    processor.Process(buffer.data(), channels, static_cast<UINT32>(buffer.size() / channels));
  }
  DynamicsProcessor processor;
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
  const DynamicsParams& params = processor.Params();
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
  for (float rate : {22050.0f, 176400.0f, 1.0f}) {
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

TEST_F(DynamicsTest, RateZeroIsRefusedAndChangesNothing) {
  Prepare(44100.0f);
  EXPECT_EQ(processor.Prepare(StageFormat{}), Status::kInvalidArgument);
  EXPECT_EQ(processor.SampleRate(), 44100.0f);
  std::vector<float> buffer = Sine(2000, 300.0, 44100.0, 0.5f);
  Feed(buffer);
  for (float v : buffer) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(DynamicsTest, OneChannelStreamPassesUnchanged) {
  Prepare(48000.0f);
  std::vector<float> mono(300);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.001f * static_cast<float>(i);
  const std::vector<float> original = mono;
  Feed(mono, 1);  // exactly 300 floats: a read past them would be caught by AddressSanitizer
  EXPECT_EQ(mono, original);
}

TEST_F(DynamicsTest, PrepareResetsDetectorsButKeepsFilterState) {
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

// The stage as its description states it, written from that description alone: its own
// tables of band filters and band parameters (nothing taken from the code under test), two
// second-order sections per band filter, then per band the feedback compressor, then the bands
// summed high to low and clipped. Each step stores in single precision what it forms in double.
class PlainDynamics {
 public:
  explicit PlainDynamics(int64_t rate) {
    for (int band = 0; band < 3; ++band) {
      coefficients[band] = kSilentSet;
      for (const RateSet& set : kSets) {
        if (set.rate == rate && set.band == band) coefficients[band] = set.c;
      }
    }
    // Attack and release keep their time constants in seconds: scaled by 48000 / rate.
    const float k = static_cast<float>(48000.0 / static_cast<double>(static_cast<float>(rate)));
    for (int band = 0; band < 3; ++band) {
      bands[band] = kBands[band];
      bands[band].attack = static_cast<float>(static_cast<double>(kBands[band].attack) * k);
      bands[band].release = static_cast<float>(static_cast<double>(kBands[band].release) * k);
    }
  }

  void Process(std::vector<float>& buffer, int32_t channels) {
    for (size_t f = 0; f < buffer.size() / channels; ++f) {
      float* frame = buffer.data() + f * channels;
      const float left = frame[0];
      const float right = frame[1];
      float a[3], b[3];  // per band (low, mid, high): left and right
      for (int band = 0; band < 3; ++band) {
        a[band] = BandFilter(left, coefficients[band], state[band][0]);
        b[band] = BandFilter(right, coefficients[band], state[band][1]);
      }
      for (int band = 0; band < 3; ++band) Compress(bands[band], envelope[band], peak[band], a[band], b[band]);
      frame[0] = Clip(static_cast<float>((static_cast<double>(a[2]) + a[1]) + a[0]));
      frame[1] = Clip(static_cast<float>((static_cast<double>(b[2]) + b[1]) + b[0]));
    }
  }

 private:
  struct Band {
    float bandGain, attack, release, slope, threshold, makeupGain;
  };
  struct RateSet {
    int64_t rate;
    int band;
    float c[10];
  };

  // s[0..4] feed the first section, s[5..9] the second; a section's output is
  // c0*s0 + c1*s1 + c2*s2 + c3*s3 + c4*s4 with its input in s2.
  static float BandFilter(float x, const float* c, float* s) {
    s[2] = x;
    float y = 0.0f;
    for (int k = 0; k < 5; ++k) y = static_cast<float>(static_cast<double>(y) + static_cast<double>(c[k]) * s[k]);
    s[4] = s[3];
    s[3] = s[2];
    s[2] = s[1];
    s[1] = s[0];
    s[0] = y;
    s[7] = y;
    float z = 0.0f;
    for (int k = 0; k < 5; ++k) {
      z = static_cast<float>(static_cast<double>(z) + static_cast<double>(c[5 + k]) * s[5 + k]);
    }
    s[9] = s[8];
    s[8] = s[7];
    s[7] = s[6];
    s[6] = s[5];
    s[5] = z;
    return z;
  }

  // e: envelope, q: the peak after the gain of the previous sample.
  static void Compress(const Band& p, float& e, float& q, float& a, float& b) {
    float t = q - p.threshold;
    if (t < 1e-10f) t = 1e-10f;
    const float u = t - e;
    const float factor = u > 0.0f ? p.attack : p.release;
    e = static_cast<float>(static_cast<double>(e) + static_cast<double>(factor) * u);
    float g = static_cast<float>(1.0 - static_cast<double>(p.slope) * e);
    if (g < 1e-10f) g = 1e-10f;
    g = static_cast<float>(static_cast<double>(p.bandGain) * g);
    a = static_cast<float>(static_cast<double>(g) * a);
    b = static_cast<float>(static_cast<double>(g) * b);
    // The larger magnitude; a side that is not a number does not count.
    const float ma = std::fabs(a), mb = std::fabs(b);
    q = std::isnan(ma) ? mb : std::isnan(mb) ? ma : (ma > mb ? ma : mb);
    a = static_cast<float>(static_cast<double>(p.makeupGain) * a);
    b = static_cast<float>(static_cast<double>(p.makeupGain) * b);
  }

  static float Clip(float v) {
    if (v > 0.99999f) return 0.99999f;
    if (v < -0.99999f) return -0.99999f;
    return v;
  }

  static constexpr Band kBands[3] = {
      {1.0f, 0.000088f, 0.00021f, 78.0f, 0.063f, 4.0f},   // low
      {1.0f, 0.00075f, 0.0003f, 14.0f, 0.063f, 2.82f},    // mid
      {1.0f, 0.00013f, 0.00042f, 78.0f, 0.063f, 1.41f}};  // high
  static constexpr float kSilentSet[10] = {};           // every rate not listed below
  static constexpr RateSet kSets[] = {
    {32000, 0, {1.95569158f, -0.956264436f, 0.000145809667f, 0.000291648263f, 0.000145838596f, 1.98106873f, -0.981649041f, 0.000145809667f, 0.000291590404f, 0.000145780752f}},
    {32000, 1, {1.39396155f, -0.554092288f, 0.195832938f, 0.391665876f, 0.195832938f, 1.95182526f, -0.953159213f, 0.195832938f, -0.391665876f, 0.195832938f}},
    {32000, 2, {0.969455361f, -0.258541912f, 0.629535735f, -1.25899744f, 0.629461765f, 1.23839521f, -0.607678235f, 0.629535735f, -1.2591455f, 0.629609764f}},
    {44100, 0, {1.96776795f, -0.968071401f, 7.71033228e-05f, 0.00015422194f, 7.71186169e-05f, 1.98634362f, -0.98664993f, 7.71033228e-05f, 0.000154191352f, 7.70880288e-05f}},
    {44100, 1, {1.56123614f, -0.651283324f, 0.147309974f, 0.294619948f, 0.147309974f, 1.9650954f, -0.965803146f, 0.147309974f, -0.294619948f, 0.147309974f}},
    {44100, 2, {1.21402073f, -0.384700656f, 0.71754688f, -1.43500936f, 0.71746254f, 1.48090494f, -0.689106345f, 0.71754688f, -1.43517804f, 0.717631221f}},
    {48000, 0, {1.97037077f, -0.970627308f, 6.51432056e-05f, 0.000130299333f, 6.51561277e-05f, 1.9874692f, -0.987727821f, 6.51432056e-05f, 0.000130273489f, 6.51302907e-05f}},
    {48000, 1, {1.59720981f, -0.674348116f, 0.136434808f, 0.272869617f, 0.136434808f, 1.96794152f, -0.968539774f, 0.136434808f, -0.272869617f, 0.136434808f}},
    {48000, 2, {1.26949632f, -0.417461097f, 0.737605989f, -1.47512531f, 0.737519324f, 1.53066015f, -0.709064603f, 0.737605989f, -1.47529876f, 0.737692714f}},
    {88200, 0, {1.98373282f, -0.983810246f, 1.98743674e-05f, 3.97487311e-05f, 1.98743655e-05f, 1.99318433f, -0.993262053f, 1.98743674e-05f, 3.97487347e-05f, 1.98743674e-05f}},
    {88200, 1, {1.78155291f, -0.806408405f, 0.077731505f, -0.15546301f, 0.077731505f, 1.98264861f, -0.982825637f, 0.077731505f, 0.15546301f, 0.077731505f}},
    {88200, 2, {1.57653522f, -0.627323151f, 0.848617792f, -1.69723547f, 0.848617733f, 1.76970673f, -0.826717615f, 0.848617792f, -1.69723558f, 0.848617792f}},
    {96000, 0, {1.98513997f, -0.985204518f, 1.63713248e-05f, 3.27445596e-05f, 1.63732329e-05f, 1.99378002f, -0.993844867f, 1.63713248e-05f, 3.27407397e-05f, 1.63694149e-05f}},
    {96000, 1, {1.8000989f, -0.821148396f, 0.0715466738f, 0.143093348f, 0.0715466738f, 1.98399818f, -0.984149098f, 0.0715466738f, -0.143093348f, 0.0715466738f}},
    {96000, 2, {1.60775924f, -0.651433885f, 0.859873056f, -1.71957552f, 0.859702528f, 1.79056251f, -0.839203f, 0.859873056f, -1.7199167f, 0.860043585f}},
    {192000, 0, {1.99251401f, -0.992530346f, 4.20671086e-06f, 8.41342171e-06f, 4.20671086e-06f, 1.9968828f, -0.996899188f, 4.20671086e-06f, 8.41342171e-06f, 4.20671086e-06f}},
    {192000, 1, {1.90047979f, -0.906006455f, 0.0367371514f, -0.0734743029f, 0.0367371514f, 1.99203706f, -0.992074609f, 0.0367371514f, 0.0734743029f, 0.0367371514f}},
    {192000, 2, {1.7960732f, -0.808050096f, 0.927479804f, -1.85495949f, 0.927479744f, 1.90306509f, -0.915755451f, 0.927479804f, -1.85495961f, 0.927479804f}},
  };

  const float* coefficients[3];
  Band bands[3];
  float state[3][2][10] = {};  // per band, left and right
  float envelope[3] = {1e-10f, 1e-10f, 1e-10f};
  float peak[3] = {1e-10f, 1e-10f, 1e-10f};
};

// Random programme material with loud and quiet stretches and silence, at every listed rate,
// in calls of varying size on a four-channel stream.
TEST(Dynamics, EqualsThePlainArithmeticBitForBit) {
  for (const int64_t rate : {44100, 48000, 88200, 96000, 176400, 192000}) {
    DynamicsProcessor processor;
    ASSERT_TRUE(processor.Prepare(StageFormat{.sampleRate = static_cast<UINT32>(rate)}));
    PlainDynamics plain(rate);
    std::mt19937 rng(static_cast<uint32_t>(rate));
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x = Stream(6000, 4, [&](int32_t t) {
      const float level = t % 2000 < 300 ? 0.0f : t % 2000 < 1000 ? 0.01f : 1.0f;
      return level * dist(rng);
    });
    for (size_t i = 1; i < x.size(); i += 4) x[i] = dist(rng) * (i % 3000 < 1500 ? 0.2f : 1.0f);
    std::vector<float> want = x;
    plain.Process(want, 4);
    size_t done = 0;
    for (int32_t call = 1; done < x.size() / 4; ++call) {
      const size_t n = std::min<size_t>(static_cast<size_t>(call * 37 % 500), x.size() / 4 - done);
      processor.Process(x.data() + 4 * done, 4, static_cast<UINT32>(n));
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
          ASSERT_TRUE(setup.Prepare(StageFormat{.sampleRate = static_cast<UINT32>(rate)}));
          const DynamicsParams& params = setup.Params();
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
          PlainDynamics(rate).Process(want, channels);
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
// arithmetic's does, in every variant, whichever channel it is.
TEST(Dynamics, NanOnOneChannelLeavesTheOtherAsThePlainArithmetic) {
  for (const DynamicsLanesVariant& variant : DynamicsLanesVariants()) {
    for (const int32_t broken : {0, 1}) {
      DynamicsProcessor setup;
      ASSERT_TRUE(setup.Prepare(StageFormat{.sampleRate = 48000}));
      const DynamicsParams& params = setup.Params();
      DynamicsLaneState state{};
      for (auto& detector : state.detector) detector[0] = detector[1] = kFloor;
      const float* coefficients[kDynamicsBandCount];
      for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(48000, band);
      std::mt19937 rng(11);
      std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
      std::vector<float> x(2 * 3000);
      for (float& v : x) v = dist(rng);
      x[2 * 1000 + broken] = std::numeric_limits<float>::quiet_NaN();
      std::vector<float> want = x;
      PlainDynamics(48000).Process(want, 2);
      variant.process(state, coefficients, params.bands, 3000, 2, x.data(), x.data());
      for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i]))
            << variant.name << " NaN on channel " << broken << ", sample " << i;
      }
      EXPECT_TRUE(std::isnan(x[2 * 2999 + broken]));
      EXPECT_FALSE(std::isnan(x[2 * 2999 + 1 - broken]));
    }
  }
}

}  // namespace
