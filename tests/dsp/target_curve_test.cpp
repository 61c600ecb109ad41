/*
 * Checks the target curves from the single band formulas up to the finished sum in dB over
 * frequency. CurveBuffers stands in for the engine: it owns the arrays a TargetCurve points to and
 * keeps the rate and target of the last build, which BuildTargetCurve updates. One group of tests
 * changes target and rate in various orders and compares the result with a fresh evaluation, so a
 * stale grid or sum shows. Another checks the formulas at points where their value is known, and
 * the last compares the band table and its sums with values written out a second time here.
 */
#include "apo/dsp/target_curve.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// The engine-owned buffers and cache keys, as the engine holds them.
struct CurveBuffers {
  // The three vectors are declared before curve because its initializer takes their data pointers.
  // Copying a CurveBuffers would leave the copy's curve pointing into the original's vectors.
  std::vector<double> response = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> grid = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> scratch = std::vector<double>(kCurvePointCount, 0.0);
  // The last two values are the rate and target of a curve not built yet: no rate, and -1, which
  // is also what a build with an invalid target leaves.
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};

  // Returns a reference to the one response buffer, so the next Build on the same object
  // overwrites it. A test that needs an earlier result has to copy it first.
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
  // Point k lies at k * 48000 / 16384 Hz, so point 341 is about 999 Hz and 8191 about 23997 Hz,
  // just under half the rate.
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
  // One set of buffers serves all three rates, so a grid kept from the rate before would fail.
  for (UINT32 rate : {44100u, 48000u, 192000u}) {
    buffers.Build(1, rate);
    for (int32_t i = 0; i < kCurvePointCount; ++i) {
      // Exact comparison works because i * rate is a whole number far below 2^53 and 16384 is a
      // power of two, so nothing is rounded. At 48000 point 1 is exactly 2.9296875 Hz.
      ASSERT_EQ(buffers.grid[i], i * static_cast<double>(rate) / 16384.0) << rate << " point " << i;
    }
    EXPECT_EQ(buffers.grid[16384], static_cast<double>(rate));
  }
}

TEST(TargetCurve, InvalidTargetOrNoRateIsFlat) {
  // Valid targets run from 0 to 4, so -1 and 5 are the nearest values outside. The last pair has a
  // good target and only lacks the rate.
  for (auto [target, rate] : {std::pair{-1, 48000u}, std::pair{5, 48000u}, std::pair{INT_MIN, 48000u},
                              std::pair{2, 0u}}) {
    CurveBuffers buffers;
    // The buffers start out as zeros; without this build a function that wrote nothing would pass
    // too.
    buffers.Build(3, 48000);  // something to overwrite
    const std::vector<double>& curve = buffers.Build(target, rate);
    for (int32_t i = 0; i < kCurvePointCount; ++i) ASSERT_EQ(curve[i], 0.0) << target << " point " << i;
    EXPECT_EQ(buffers.curve.curveTarget, -1);
  }
}

TEST(TargetCurve, RateChangeAloneRecomputesGridAndCurve) {
  CurveBuffers changed;
  changed.Build(2, 48000);
  // Only the rate differs from the build before, so a check of the target alone would wrongly keep
  // the 48000 curve.
  changed.Build(2, 44100);
  CurveBuffers fresh;
  fresh.Build(2, 44100);
  EXPECT_EQ(changed.grid, fresh.grid);
  EXPECT_EQ(changed.response, fresh.response);
  EXPECT_EQ(changed.curve.curveSampleRate, 44100u);
}

TEST(TargetCurve, TargetComesBackAfterAnInvalidOne) {
  CurveBuffers buffers;
  // A copy, not a reference, because the builds that follow overwrite the buffer.
  const std::vector<double> first = buffers.Build(2, 48000);
  buffers.Build(-1, 48000);
  // The flat curve has replaced the response in between, so the second build of target 2 must fill
  // it again.
  EXPECT_EQ(buffers.Build(2, 48000), first);
  // And the targets really differ: target 4 is not target 2.
  EXPECT_NE(buffers.Build(4, 48000), first);
}

// Curves built in any order of rates and targets, by two curves of one process (the second
// finds sums the first computed), with the process's cache, hold exactly what evaluating the
// bands on that rate's grid gives.
TEST(TargetCurve, SumsKeptPerRateAndTargetEqualAFreshEvaluation) {
  // Called ahead of the first build, so that all the builds below run with the cache in place.
  ReserveTargetCurveCache();
  const std::pair<int32_t, UINT32> builds[] = {{0, 48000}, {4, 48000}, {0, 48000}, {4, 44100}, {0, 44100},
                                                {4, 48000}, {2, 96000}, {2, 48000}, {2, 96000}, {1, 44100}};
  CurveBuffers curves[2];
  for (size_t n = 0; n < std::size(builds); ++n) {
    const auto [target, rate] = builds[n];
    // Builds alternate between the two curves. Curve 0 gets target 0 at 48000 twice in a row and
    // then only a new rate; curve 1 goes from 48000 to 44100 and back with target 4.
    const std::vector<double>& built = curves[n % 2].Build(target, rate);
    CurveBuffers fresh;
    // ComputeTargetCurve is given no rate, so the grid has to be filled by hand before the call.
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
  // 99 is a marker no test expects as a response, so a point that was never written is noticed.
  std::vector<double> out = std::vector<double>(3, 99.0);
};

TEST_F(BandResponses, PeakHasItsGainAtTheCentreAndNoneAtZero) {
  for (double gain : {-12.0, -1.5, 0.0, 3.0, 6.0}) {
    ASSERT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 10.0, 1000.0, gain), Status::kOk);
    EXPECT_NEAR(out[0], 0.0, 1e-9) << gain;
    EXPECT_NEAR(out[1], gain, 1e-9) << gain;
  }
}

TEST_F(BandResponses, ShelvesReachHalfTheirGainAtTheCorner) {
  ASSERT_EQ(HighShelfResponseDb(grid.data(), out.data(), 3, 1000.0, 6.0), Status::kOk);
  EXPECT_NEAR(out[0], 0.0, 1e-9);
  // Half the gain in dB follows from the formula: at the corner the ratio is sqrt(c / b), while
  // the full gain is c / b.
  EXPECT_NEAR(out[1], 3.0, 1e-9);
  EXPECT_NEAR(out[2], 6.0, 0.01);
  ASSERT_EQ(LowShelfResponseDb(grid.data(), out.data(), 3, 1000.0, -4.0), Status::kOk);
  EXPECT_NEAR(out[0], -4.0, 1e-9);
  EXPECT_NEAR(out[1], -2.0, 1e-9);
  EXPECT_NEAR(out[2], 0.0, 0.01);
}

TEST_F(BandResponses, FourthOrderPassFiltersAreThreeDbDownAtTheCorner) {
  ASSERT_EQ(LowPassResponseDb(grid.data(), out.data(), 3, 1000.0), Status::kOk);
  EXPECT_NEAR(out[0], 0.0, 1e-9);
  // Half the power: 10 * log10(0.5) is -3.0103.
  EXPECT_NEAR(out[1], -3.0103, 1e-4);
  // Far above the corner a fourth-order filter falls by 80 dB per decade, and 96000 Hz is 96 times
  // the corner, which gives about -158.6 dB.
  EXPECT_NEAR(out[2], -80.0 * std::log10(96.0), 0.01);  // 24 dB per octave
  ASSERT_EQ(HighPassResponseDb(grid.data(), out.data(), 3, 1000.0), Status::kOk);
  EXPECT_NEAR(out[0], -282.65, 0.01);  // finite at 0 Hz
  EXPECT_NEAR(out[1], -3.0103, 1e-4);
  EXPECT_NEAR(out[2], 0.0, 0.01);
}

TEST_F(BandResponses, FormulaFailuresStopWithANumericalFailure) {
  EXPECT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 0.0, 1000.0, 3.0), Status::kNumericalFailure);  // zero quality
  EXPECT_EQ(LowShelfResponseDb(grid.data(), out.data(), 3, 0.0, 3.0), Status::kNumericalFailure);
  EXPECT_EQ(HighShelfResponseDb(grid.data(), out.data(), 3, 0.0, 3.0), Status::kNumericalFailure);
  EXPECT_EQ(LowPassResponseDb(grid.data(), out.data(), 3, 0.0), Status::kNumericalFailure);
  EXPECT_EQ(HighPassResponseDb(grid.data(), out.data(), 3, 0.0), Status::kNumericalFailure);
  // A peak at 0 Hz has a zero resonance at the first point; nothing is written there.
  out.assign(3, 99.0);
  EXPECT_EQ(PeakResponseDb(grid.data(), out.data(), 3, 10.0, 0.0, 3.0), Status::kNumericalFailure);
  // The marker is still there, so the failure was found before the first point was stored.
  EXPECT_EQ(out[0], 99.0);
}

// The curve sum adds each band's response without looking at its status: that is only sound
// while no band of the table fails on any rate's grid, disabled ones included.
TEST(TargetTable, EveryBandEvaluatesOnTheGridOfEachRate) {
  std::vector<double> grid(kCurvePointCount), out(kCurvePointCount);
  for (UINT32 rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u,
                      192000u, 384000u}) {
    // The grid runs up to the full rate and not just half of it, so the bands must also hold at
    // frequencies above half the rate.
    for (int32_t i = 0; i < kCurvePointCount; ++i) grid[i] = i * static_cast<double>(rate) / 16384.0;
    for (int32_t t = 0; t < kTargetCount; ++t) {
      for (int32_t b = 0; b < kTargetBandCount; ++b) {
        const TargetBand& band = kTargetTable[t][b];
        const int32_t n = kCurvePointCount;
        // Starts as a failure, so a band whose type matches no case below is reported instead of
        // passing unevaluated.
        Status status = Status::kWrongState;
        switch (band.type) {
          case Peak: status = PeakResponseDb(grid.data(), out.data(), n, band.width, band.frequencyHz, band.gainDb); break;
          case LowShelf: status = LowShelfResponseDb(grid.data(), out.data(), n, band.frequencyHz, band.gainDb); break;
          case HighShelf: status = HighShelfResponseDb(grid.data(), out.data(), n, band.frequencyHz, band.gainDb); break;
          case LowPass: status = LowPassResponseDb(grid.data(), out.data(), n, band.frequencyHz); break;
          case HighPass: status = HighPassResponseDb(grid.data(), out.data(), n, band.frequencyHz); break;
        }
        ASSERT_EQ(status, Status::kOk) << "rate " << rate << " target " << t << " band " << b << ": " << status.Text();
        // An infinity or NaN would spoil the whole sum even with an Ok status, so each value is
        // checked as well.
        for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(out[i])) << rate << " " << t << " " << b << " " << i;
      }
    }
  }
}

TEST(ShelfFactors, RatioIsTheGainAndTheSumIsEleven) {
  for (double gain : {-15.0, -1.0, 0.0, 2.0, 6.0}) {
    double c = 0, b = 0;
    ShelfFactors(gain, c, b);
    // The sum and the ratio together fix both factors. A gain of 6 dB gives c of about 7.328 and b
    // of about 3.672, whose ratio is 1.995.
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
  // Arguments chosen for round numbers: 3 * 5 / 1.25 is 12 and 9 - 25 is -16, so the result is the
  // root of 144 + 256, which is 20.
  EXPECT_DOUBLE_EQ(ResonanceMagnitude(3.0, 5.0, 15.0 / 12.0), std::sqrt(144.0 + 256.0));
}

}  // namespace

// The five targets band by band, written out from the design: they differ only in the gains of
// bands 0 and 2 and in band 5 of target 3.
TEST(TargetTable, EveryBandOfEveryTarget) {
  // One row describes a band across all targets, the other way round from kTargetTable, which is
  // indexed by target first.
  struct Row {
    uint32_t type;
    double frequencyHz;
    double width;
    double gainDb[kTargetCount];
    bool enabled[kTargetCount];
  };
  constexpr bool kAll[] = {true, true, true, true, true};
  constexpr bool kNone[] = {false, false, false, false, false};
  // Spreads one line of the list over the per-target arrays; gains[t] and enabled[t] belong to
  // target t.
  auto row = [](uint32_t type, double f, double w, std::array<double, 5> gains, const bool (&enabled)[5]) {
    Row r{type, f, w, {}, {}};
    for (int t = 0; t < 5; ++t) {
      r.gainDb[t] = gains[t];
      r.enabled[t] = enabled[t];
    }
    return r;
  };
  constexpr bool kNotInTarget3[] = {true, true, true, false, true};
  // The position in the list is the band number, so the order is part of what is tested.
  const Row rows[kTargetBandCount] = {
      row(HighShelf, 1000, 10, {2, 3, 4, 5, 6}, kAll),
      row(Peak, 200, 10, {-1, -1, -1, -1, -1}, kAll),
      row(Peak, 650, 6, {1, 1, 1.5, 1, 1.5}, kAll),
      row(Peak, 1300, 15, {-1.5, -1.5, -1.5, -1.5, -1.5}, kAll),
      row(Peak, 9000, 100, {-5, -5, -5, -5, -5}, kNone),
      row(Peak, 2000, 50, {-3, -3, -3, -2, -3}, kNotInTarget3),
      row(Peak, 3150, 5, {-1, -1, -1, -1, -1}, kAll),
      row(Peak, 4600, 50, {-12, -12, -12, -12, -12}, kAll),
      row(Peak, 6200, 30, {-2, -2, -2, -2, -2}, kNone),
      row(Peak, 7000, 100, {-10, -10, -10, -10, -10}, kAll),
      row(Peak, 10000, 70, {-15, -15, -15, -15, -15}, kAll),
      row(HighShelf, 6000, 10, {-1, -1, -1, -1, -1}, kAll),
  };
  for (int32_t t = 0; t < kTargetCount; ++t) {
    for (int32_t b = 0; b < kTargetBandCount; ++b) {
      SCOPED_TRACE(testing::Message() << "target " << t << ", band " << b);
      const TargetBand& band = kTargetTable[t][b];
      EXPECT_EQ(band.type, rows[b].type);
      EXPECT_EQ(band.frequencyHz, rows[b].frequencyHz);
      EXPECT_EQ(band.width, rows[b].width);
      // Exact comparison is right here: both sides are the same written constants, with no
      // arithmetic in between.
      EXPECT_EQ(band.gainDb, rows[b].gainDb[t]);
      EXPECT_EQ(band.enabled, rows[b].enabled[t]);
    }
  }
}

// The curve of every target at a few points, summed here from the table above with the band
// formulas written out again: a row summed with the wrong gain, type or switch shows.
TEST(TargetTable, CurveOfEveryTargetIsTheSumOfItsEnabledBands) {
  // Solves c + b = 11 and c / b = 10^(g / 20). With g = 0, r is 1 and both become 5.5, so the band
  // has no effect.
  auto shelf = [](double g, double& c, double& b) {
    const double r = std::pow(10.0, g / -20.0);
    c = 11.0 / (1.0 + r);
    b = 11.0 * r / (1.0 + r);
  };
  auto peakDb = [&](double w, double f0, double g, double f) {
    double c, b;
    shelf(g, c, b);
    // At f = f0 the second term vanishes and m(q) is f0^2 / q, so the ratio below becomes c / b,
    // the gain. At f = 0 the first term vanishes, the two magnitudes are equal and the result is 0
    // dB.
    auto m = [&](double q) { return std::sqrt(std::pow(f0 * f / q, 2) + std::pow(f0 * f0 - f * f, 2)); };
    return 20.0 * std::log10(m(w / c) / m(w / b));
  };
  auto highShelfDb = [&](double f1, double g, double f) {
    double c, b;
    shelf(g, c, b);
    // With this d, the ratio below is sqrt(c / b) at f = f1 and tends to c / b far above it, while
    // f = 0 gives 1, hence 0 dB.
    const double d = c * b * f1 * f1;
    return 20.0 * std::log10(std::sqrt(f * f * c * c / d + 1.0) / std::sqrt(f * f * b * b / d + 1.0));
  };
  struct Band {
    bool shelf;
    double f, w;
  };
  const Band bands[] = {{true, 1000, 10}, {false, 200, 10},   {false, 650, 6},   {false, 1300, 15},
                        {false, 9000, 100}, {false, 2000, 50}, {false, 3150, 5},  {false, 4600, 50},
                        {false, 6200, 30}, {false, 7000, 100}, {false, 10000, 70}, {true, 6000, 10}};
  // Rows are targets and columns are bands, in the same order as the list above. Bands that are
  // switched off keep their gain here, so adding one by mistake would change the sum.
  const double gains[5][12] = {{2, -1, 1, -1.5, -5, -3, -1, -12, -2, -10, -15, -1},
                               {3, -1, 1, -1.5, -5, -3, -1, -12, -2, -10, -15, -1},
                               {4, -1, 1.5, -1.5, -5, -3, -1, -12, -2, -10, -15, -1},
                               {5, -1, 1, -1.5, -5, -2, -1, -12, -2, -10, -15, -1},
                               {6, -1, 1.5, -1.5, -5, -3, -1, -12, -2, -10, -15, -1}};
  CurveBuffers buffers;
  for (int32_t t = 0; t < kTargetCount; ++t) {
    const std::vector<double>& curve = buffers.Build(t, 48000);
    // Several points lie close to a band centre, where a wrong gain shows most: 221 is about 647
    // Hz, near band 2, and 700 is about 2051 Hz, near band 5.
    for (const int32_t point : {40, 221, 341, 700, 1399, 2600, 5000, 8191}) {
      const double f = point * 48000.0 / 16384.0;
      double expected = 0.0;
      for (int b = 0; b < 12; ++b) {
        // The switches are written out once more instead of read from the table, so a wrong
        // enabled flag there shows as a difference in the sum.
        if (b == 4 || b == 8 || (b == 5 && t == 3)) continue;  // switched off
        expected += bands[b].shelf ? highShelfDb(bands[b].f, gains[t][b], f)
                                   : peakDb(bands[b].w, bands[b].f, gains[t][b], f);
      }
      EXPECT_NEAR(curve[point], expected, 1e-9) << "target " << t << ", point " << point;
    }
  }
}

// A 192000 stream gets its curve on its own grid, whatever rate its filter is designed at.
TEST(TargetTable, CurveAt192000IsOnThe192000Grid) {
  CurveBuffers at192;
  CurveBuffers at48;
  const std::vector<double> curve48 = at48.Build(0, 48000);
  const std::vector<double>& curve192 = at192.Build(0, 192000);
  // Point k of the 192000 grid lies at the frequency of point 4k of the 48000 grid.
  for (const int32_t k : {0, 85, 500, 2047, 4096}) {
    // Both points have exactly the same frequency, for example 85 * 192000 and 340 * 48000 over
    // 16384 are both about 996 Hz. The last pair compares point 4096 with point 16384, at 48000
    // Hz.
    EXPECT_NEAR(curve192[k], curve48[4 * k], 1e-9) << "point " << k;
  }
  EXPECT_EQ(at192.grid[16384], 192000.0);
}
