#include "apo/dsp/filter_synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "apo/dsp/target_curve.h"
#include "platform/testing.h"

namespace {

constexpr int32_t kTaps = 1024;
constexpr double kStep = 1.0 / 4194304.0;  // one unit of the convolver's fixed-point scale

class SynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateSynthesisPlans()); }
  void TearDown() override { DestroySynthesisPlans(); }

  // Curves as long as the engine's (kCurvePointCount values): a synthesis that reads a value
  // past its bins then reads a real curve value and shows it, instead of reading past the end.
  Status Synthesize(const std::vector<int32_t>& taps, double curveDb) {
    curve.assign(kCurvePointCount, curveDb);
    output.assign(kSynthesisMaxTaps, 0.0);
    fixed.assign(taps.size(), -1);
    return SynthesizeFilter(static_cast<int32_t>(taps.size()), taps.data(), curve.data(), output.data(),
                            fixed.data());
  }

  std::vector<double> curve;
  std::vector<double> output;
  std::vector<int32_t> fixed;
};

std::vector<int32_t> Impulse(int32_t at, int32_t value = 4194304) {
  std::vector<int32_t> taps(kTaps, 0);
  taps[at] = value;
  return taps;
}

// Magnitude in dB at frequency `cycles` / 16384 of the sample rate, by a direct sum.
double MagnitudeDb(const double* h, int32_t count, double cycles) {
  std::complex<double> sum = 0.0;
  for (int32_t n = 0; n < count; ++n) sum += h[n] * std::polar(1.0, -2.0 * std::numbers::pi * cycles * n / 16384.0);
  return 20.0 * std::log10(std::abs(sum));
}

TEST_F(SynthesisTest, UnitImpulseWithFlatCurveStaysAUnitImpulse) {
  ASSERT_EQ(Synthesize(Impulse(0), 0.0), Status::kOk);
  EXPECT_NEAR(output[0], 1.0, kStep);
  for (int32_t i = 1; i < kTaps; ++i) ASSERT_NEAR(output[i], 0.0, kStep) << "tap " << i;
  // The integer output is in the preset's 24-bit scale: 1.0 there is 2^22.
  EXPECT_NEAR(fixed[0], 4194304, 1);
  EXPECT_EQ(output[0], fixed[0] * kStep);
}

TEST_F(SynthesisTest, SixDbCurveDoublesTheImpulse) {
  ASSERT_EQ(Synthesize(Impulse(0), 6.0206), Status::kOk);
  EXPECT_NEAR(output[0], 1.9999, 2e-4);
  // The Nyquist bin gets no curve value, which leaves a small ripple at the next taps.
  EXPECT_NEAR(std::fabs(output[1]), 0.0002, 1e-4);
  EXPECT_NEAR(std::fabs(output[2]), 0.0002, 1e-4);
}

TEST_F(SynthesisTest, PureDelayComesBackAtTapZero) {
  ASSERT_EQ(Synthesize(Impulse(100), 0.0), Status::kOk);
  EXPECT_NEAR(output[0], 1.0, 2 * kStep);
  for (int32_t i = 1; i < kTaps; ++i) ASSERT_NEAR(output[i], 0.0, 2 * kStep) << "tap " << i;
}

TEST_F(SynthesisTest, RealisticFilterKeepsItsMagnitudeAndGetsMinimumPhase) {
  // A delayed pair of damped resonances with an early reflection: not minimum phase.
  std::vector<int32_t> taps(kTaps, 0);
  std::vector<double> h(kTaps, 0.0);
  for (int32_t n = 0; n < 600; ++n) {
    const double v = 0.5 * std::exp(-n / 40.0) * std::cos(0.21 * n) + 0.3 * std::exp(-n / 90.0) * std::sin(0.05 * n);
    h[n + 30] += v;
    h[n + 80] += 0.6 * v;
  }
  for (int32_t n = 0; n < kTaps; ++n) {
    taps[n] = static_cast<int32_t>(std::lround(h[n] * 4194304.0));
    h[n] = taps[n] * kStep;
  }
  ASSERT_EQ(Synthesize(taps, 0.0), Status::kOk);

  double worst = 0.0;
  for (double cycles = 3.0; cycles < 8192.0; cycles += 37.0) {
    worst = std::fmax(worst, std::fabs(MagnitudeDb(output.data(), kTaps, cycles) - MagnitudeDb(h.data(), kTaps, cycles)));
  }
  EXPECT_LT(worst, 0.005);

  // Minimum phase: every leading part of the filter holds at least the original's energy (up to
  // the rounding of the taps and the truncation to 1024 of them).
  double total = 0.0;
  for (int32_t n = 0; n < kTaps; ++n) total += h[n] * h[n];
  double original = 0.0, rebuilt = 0.0;
  for (int32_t n = 0; n < kTaps; ++n) {
    original += h[n] * h[n];
    rebuilt += output[n] * output[n];
    if (n % 16 == 15) {
      ASSERT_GE(rebuilt, original - 1e-4 * total) << "taps up to " << n;
    }
  }
  EXPECT_NEAR(rebuilt, total, total * 1e-3);
  // The first 30 taps of the original are silent; the rebuilt filter starts at once.
  double early = 0.0;
  for (int32_t n = 0; n < 30; ++n) early += output[n] * output[n];
  EXPECT_GT(early, 0.1 * total);
}

TEST_F(SynthesisTest, SpectralZerosFailAndKeepTheScaledTaps) {
  ASSERT_EQ(Synthesize(std::vector<int32_t>(kTaps, 0), 0.0), Status::kCepstrumNotReal);
  for (int32_t i = 0; i < kSynthesisMaxTaps; ++i) ASSERT_EQ(output[i], 0.0) << i;
  EXPECT_EQ(fixed[0], -1);  // not written

  // A spectral zero at DC fails too (the infinite logarithm surfaces in either check), and the
  // output holds the taps read at 2^-23, half the convolver's level.
  std::vector<int32_t> taps(kTaps, 0);
  taps[0] = 4194304;
  taps[1] = -4194304;
  const Status status = Synthesize(taps, 0.0);
  EXPECT_TRUE(status == Status::kCepstrumNotReal || status == Status::kResponseNotReal) << status.Text();
  EXPECT_EQ(output[0], 0.5);
  EXPECT_EQ(output[1], -0.5);
  for (int32_t i = 2; i < kTaps; ++i) ASSERT_EQ(output[i], 0.0) << i;
}

TEST_F(SynthesisTest, PeakLimitKeepsTheLargestTapBelowFullScale) {
  const int32_t limited = static_cast<int32_t>(2147483647.0 / 1.1) >> 8;
  for (auto [value, curveDb] : {std::pair{8388608, 0.0}, std::pair{4194304, 6.5}, std::pair{8000000, 3.0}}) {
    ASSERT_EQ(Synthesize(Impulse(0, value), curveDb), Status::kOk);
    EXPECT_NEAR(fixed[0], limited, 2) << value;
    EXPECT_EQ(output[0], fixed[0] * kStep);
  }
  // Just below the limit nothing is scaled: a 1.0 tap with a flat curve stays at 2^22.
  ASSERT_EQ(Synthesize(Impulse(0, 4194304), 0.0), Status::kOk);
  EXPECT_NEAR(fixed[0], 4194304, 1);
}

#if !defined(_WIN32)  // the stand-in counts the C allocator's calls of a watched thread
// A synthesis allocates nothing, FFTW's execution included: FFTW aborts the process when an
// allocation of its own fails, so none may happen in a slot build. (Its in-place plan of this size
// allocated two buffers at every execution.)
TEST_F(SynthesisTest, AllocatesNothing) {
  std::vector<int32_t> taps = Impulse(3, 3000000);
  taps[40] = -1000000;
  curve.assign(kCurvePointCount, 1.5);
  output.assign(kSynthesisMaxTaps, 0.0);
  fixed.assign(taps.size(), 0);
  platform::testing::BeginRealtimeWatch();
  const Status status = SynthesizeFilter(kTaps, taps.data(), curve.data(), output.data(), fixed.data());
  platform::testing::EndRealtimeWatch();
  platform::testing::ResetRealtimeViolations();  // the synthesis takes its lock, as builds may
  ASSERT_EQ(status, Status::kOk);
  EXPECT_EQ(platform::testing::LastRealtimeWindow().allocations, 0);
}
#endif

TEST(SynthesisPlans, AreSharedByReferenceCount) {
  std::vector<int32_t> taps = Impulse(0);
  std::vector<double> curve(kCurvePointCount, 0.0), output(kSynthesisMaxTaps, 0.0);
  EXPECT_EQ(SynthesizeFilter(kTaps, taps.data(), curve.data(), output.data(), nullptr), Status::kWrongState);

  ASSERT_TRUE(CreateSynthesisPlans());
  ASSERT_TRUE(CreateSynthesisPlans());  // a second engine shares them
  DestroySynthesisPlans();
  output.assign(kSynthesisMaxTaps, 0.0);
  EXPECT_EQ(SynthesizeFilter(kTaps, taps.data(), curve.data(), output.data(), nullptr), Status::kOk);
  EXPECT_NEAR(output[0], 1.0, kStep);
  DestroySynthesisPlans();
  EXPECT_EQ(SynthesizeFilter(kTaps, taps.data(), curve.data(), output.data(), nullptr), Status::kWrongState);
  DestroySynthesisPlans();  // one too many does nothing
  ASSERT_TRUE(CreateSynthesisPlans());
  DestroySynthesisPlans();
}

TEST(SynthesisPlans, CountOutsideTheBufferIsRefused) {
  ASSERT_TRUE(CreateSynthesisPlans());
  std::vector<int32_t> taps(kSynthesisMaxTaps + 1, 1000);
  std::vector<double> curve(kCurvePointCount, 0.0), output(kSynthesisMaxTaps + 1, 0.0);
  EXPECT_EQ(SynthesizeFilter(kSynthesisMaxTaps + 1, taps.data(), curve.data(), output.data(), nullptr),
            Status::kInvalidArgument);
  EXPECT_EQ(SynthesizeFilter(-1, taps.data(), curve.data(), output.data(), nullptr), Status::kInvalidArgument);
  EXPECT_EQ(output[0], 0.0);
  DestroySynthesisPlans();
}

TEST(SynthesisPlans, EnginesOnSeveralThreadsGetTheSerialResults) {
  ASSERT_TRUE(CreateSynthesisPlans());
  auto run = [](int32_t delay, std::vector<double>& output) {
    std::vector<int32_t> taps = Impulse(delay, 3000000);
    taps[delay + 5] = -1000000;
    std::vector<double> curve(kCurvePointCount, 1.5);
    output.assign(kSynthesisMaxTaps, 0.0);
    return SynthesizeFilter(kTaps, taps.data(), curve.data(), output.data(), nullptr);
  };
  std::vector<std::vector<double>> serial(4), parallel(4);
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(run(10 * i, serial[i]), Status::kOk);
  std::vector<Status> status(4, Status::kWrongState);
  {
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 4; ++i) threads.emplace_back([&, i] { status[i] = run(10 * i, parallel[i]); });
    for (std::thread& t : threads) t.join();
  }
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(status[i], Status::kOk);
    EXPECT_EQ(parallel[i], serial[i]) << i;
  }
  DestroySynthesisPlans();
}

}  // namespace
