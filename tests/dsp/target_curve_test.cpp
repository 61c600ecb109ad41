#include "apo/dsp/target_curve.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// The engine-owned buffers and cache keys, as the engine holds them.
struct CurveBuffers {
  std::vector<double> response = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> grid = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> scratch = std::vector<double>(kCurvePointCount, 0.0);
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};

  const std::vector<double>& Build(int32_t target, UINT32 rate) {
    BuildTargetCurve(curve, target, rate);
    return response;
  }
};

struct CurvePoint {
  int32_t target;
  int32_t point;
  double db;
};

class TargetCurveValues : public ::testing::TestWithParam<CurvePoint> {};

TEST_P(TargetCurveValues, AtFortyEightThousand) {
  CurveBuffers buffers;
  const CurvePoint& p = GetParam();
  EXPECT_NEAR(buffers.Build(p.target, 48000)[p.point], p.db, 1e-4);
  EXPECT_EQ(buffers.curve.curveTarget, p.target);
  EXPECT_EQ(buffers.curve.curveSampleRate, 48000u);
}

INSTANTIATE_TEST_SUITE_P(Points, TargetCurveValues,
                         ::testing::Values(CurvePoint{0, 0, 0.0}, CurvePoint{0, 341, 0.8405},
                                           CurvePoint{0, 8191, 1.0073}, CurvePoint{4, 0, 0.0},
                                           CurvePoint{4, 341, 3.0950}, CurvePoint{4, 8191, 4.9999}),
                         [](const auto& info) {
                           return "target" + std::to_string(info.param.target) + "_point" +
                                  std::to_string(info.param.point);
                         });

TEST(TargetCurve, GridRunsExactlyFromZeroToTheRate) {
  CurveBuffers buffers;
  for (UINT32 rate : {44100u, 48000u, 192000u}) {
    buffers.Build(1, rate);
    for (int32_t i = 0; i < kCurvePointCount; ++i) {
      ASSERT_EQ(buffers.grid[i], i * static_cast<double>(rate) / 16384.0) << rate << " point " << i;
    }
    EXPECT_EQ(buffers.grid[16384], static_cast<double>(rate));
  }
}

TEST(TargetCurve, InvalidTargetOrNoRateIsFlat) {
  for (auto [target, rate] : {std::pair{-1, 48000u}, std::pair{5, 48000u}, std::pair{INT_MIN, 48000u},
                              std::pair{2, 0u}}) {
    CurveBuffers buffers;
    buffers.Build(3, 48000);  // something to overwrite
    const std::vector<double>& curve = buffers.Build(target, rate);
    for (int32_t i = 0; i < kCurvePointCount; ++i) ASSERT_EQ(curve[i], 0.0) << target << " point " << i;
    EXPECT_EQ(buffers.curve.curveTarget, -1);
  }
}

TEST(TargetCurve, RateChangeAloneRecomputesGridAndCurve) {
  CurveBuffers changed;
  changed.Build(2, 48000);
  changed.Build(2, 44100);
  CurveBuffers fresh;
  fresh.Build(2, 44100);
  EXPECT_EQ(changed.grid, fresh.grid);
  EXPECT_EQ(changed.response, fresh.response);
  EXPECT_EQ(changed.curve.curveSampleRate, 44100u);
}

TEST(TargetCurve, TargetComesBackAfterAnInvalidOne) {
  CurveBuffers buffers;
  const std::vector<double> first = buffers.Build(2, 48000);
  buffers.Build(-1, 48000);
  EXPECT_EQ(buffers.Build(2, 48000), first);
  // And the targets really differ: target 4 is not target 2.
  EXPECT_NE(buffers.Build(4, 48000), first);
}

// Curves built in any order of rates and targets, by two curves of one process (the second
// finds sums the first computed), with the process's cache, hold exactly what evaluating the
// bands on that rate's grid gives.
TEST(TargetCurve, SumsKeptPerRateAndTargetEqualAFreshEvaluation) {
  ReserveTargetCurveCache();
  const std::pair<int32_t, UINT32> builds[] = {{0, 48000}, {4, 48000}, {0, 48000}, {4, 44100}, {0, 44100},
                                                {4, 48000}, {2, 96000}, {2, 48000}, {2, 96000}, {1, 44100}};
  CurveBuffers curves[2];
  for (size_t n = 0; n < std::size(builds); ++n) {
    const auto [target, rate] = builds[n];
    const std::vector<double>& built = curves[n % 2].Build(target, rate);
    CurveBuffers fresh;
    for (int32_t i = 0; i < kCurvePointCount; ++i) fresh.grid[i] = i * static_cast<double>(rate) / 16384.0;
    ComputeTargetCurve(fresh.curve, target);
    ASSERT_EQ(built, fresh.response) << "build " << n << ": target " << target << " at " << rate;
    EXPECT_EQ(curves[n % 2].curve.curveTarget, target);
    EXPECT_EQ(curves[n % 2].curve.curveSampleRate, rate);
  }
}

class BandResponses : public ::testing::Test {
 protected:
  // Just the points of interest: 0 Hz, 1000 Hz and far above.
  std::vector<double> grid = {0.0, 1000.0, 96000.0};
  std::vector<double> out = std::vector<double>(3, 99.0);
};

TEST_F(BandResponses, PeakHasItsGainAtTheCentreAndNoneAtZero) {
  for (double gain : {-12.0, -1.5, 0.0, 3.0, 6.0}) {
    ASSERT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 10.0, 1000.0, gain), 0);
    EXPECT_NEAR(out[0], 0.0, 1e-9) << gain;
    EXPECT_NEAR(out[1], gain, 1e-9) << gain;
  }
}

TEST_F(BandResponses, ShelvesReachHalfTheirGainAtTheCorner) {
  ASSERT_EQ(HighShelfResponseDb(grid.data(), out.data(), 3, 1000.0, 6.0), 0);
  EXPECT_NEAR(out[0], 0.0, 1e-9);
  EXPECT_NEAR(out[1], 3.0, 1e-9);
  EXPECT_NEAR(out[2], 6.0, 0.01);
  ASSERT_EQ(LowShelfResponseDb(grid.data(), out.data(), 3, 1000.0, -4.0), 0);
  EXPECT_NEAR(out[0], -4.0, 1e-9);
  EXPECT_NEAR(out[1], -2.0, 1e-9);
  EXPECT_NEAR(out[2], 0.0, 0.01);
}

TEST_F(BandResponses, FourthOrderPassFiltersAreThreeDbDownAtTheCorner) {
  ASSERT_EQ(LowPassResponseDb(grid.data(), out.data(), 3, 1000.0), 0);
  EXPECT_NEAR(out[0], 0.0, 1e-9);
  EXPECT_NEAR(out[1], -3.0103, 1e-4);
  EXPECT_NEAR(out[2], -80.0 * std::log10(96.0), 0.01);  // 24 dB per octave
  ASSERT_EQ(HighPassResponseDb(grid.data(), out.data(), 3, 1000.0), 0);
  EXPECT_NEAR(out[0], -282.65, 0.01);  // finite at 0 Hz
  EXPECT_NEAR(out[1], -3.0103, 1e-4);
  EXPECT_NEAR(out[2], 0.0, 0.01);
}

TEST_F(BandResponses, FormulaFailuresStopWithMinusOne) {
  EXPECT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 0.0, 1000.0, 3.0), -1);  // zero quality
  EXPECT_EQ(LowShelfResponseDb(grid.data(), out.data(), 3, 0.0, 3.0), -1);
  EXPECT_EQ(HighShelfResponseDb(grid.data(), out.data(), 3, 0.0, 3.0), -1);
  EXPECT_EQ(LowPassResponseDb(grid.data(), out.data(), 3, 0.0), -1);
  EXPECT_EQ(HighPassResponseDb(grid.data(), out.data(), 3, 0.0), -1);
  // A peak at 0 Hz has a zero resonance at the first point; nothing is written there.
  out.assign(3, 99.0);
  EXPECT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 10.0, 0.0, 3.0), -1);
  EXPECT_EQ(out[0], 99.0);
}

TEST(ShelfFactors, RatioIsTheGainAndTheSumIsEleven) {
  for (double gain : {-15.0, -1.0, 0.0, 2.0, 6.0}) {
    double c = 0, b = 0;
    ShelfFactors(gain, c, b);
    EXPECT_NEAR(c + b, 11.0, 1e-12) << gain;
    EXPECT_NEAR(20.0 * std::log10(c / b), gain, 1e-12) << gain;
  }
  double c = 0, b = 0;
  ShelfFactors(0.0, c, b);
  EXPECT_DOUBLE_EQ(c, 5.5);
  EXPECT_DOUBLE_EQ(b, 5.5);
}

TEST(ResonanceMagnitude, IsTheSecondOrderMagnitude) {
  EXPECT_DOUBLE_EQ(ResonanceMagnitude(1000.0, 1000.0, 2.0), 500000.0);  // f0^2 / q at the centre
  EXPECT_DOUBLE_EQ(ResonanceMagnitude(1000.0, 0.0, 2.0), 1e6);          // f0^2 at 0 Hz
  EXPECT_DOUBLE_EQ(ResonanceMagnitude(3.0, 5.0, 15.0 / 12.0), std::sqrt(144.0 + 256.0));
}

}  // namespace
