/*
 * Checks the delay line and the IIR filter, the sample-by-sample parts that also work through the
 * SampleProcessor interface. The delay line is fed values whose delayed copies are known exactly,
 * while the filter is held to its difference equation twice: within a tolerance in double
 * precision, and bit for bit against a plain recursion that rounds in a fixed order. Both keep
 * history between calls, so each comparison needs its own object and must feed it every sample
 * once, in order.
 */
#include "apo/engine/stages/delay_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "apo/engine/stages/iir_filter.h"

namespace {

class DelayLineLengths : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

// The input counts from 1, so a zero can only be the initial silence and each output names the
// call it came from: with length 7, call 7 returns 1. The 3000 calls go round the longest line of
// 960 more than three times.
TEST_P(DelayLineLengths, ReturnsTheSampleFromLengthCallsAgo) {
  const auto [requested, expected] = GetParam();
  DelayLine line;
  line.SetDelay(requested);
  EXPECT_EQ(line.Length(), expected);
  for (int32_t t = 0; t < 3000; ++t) {
    const float out = line.Process(static_cast<float>(t + 1));
    ASSERT_EQ(out, t < expected ? 0.0f : static_cast<float>(t + 1 - expected)) << "call " << t;
  }
}

// Requests are held to the range 0 to 960, so 2000 becomes 960 and -5 becomes 0, which returns
// each sample at once.
INSTANTIATE_TEST_SUITE_P(Lengths, DelayLineLengths,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{7, 7}, std::pair{64, 64},
                                           std::pair{960, 960}, std::pair{2000, 960}, std::pair{-5, 0}));

TEST(DelayLine, SetDelayRefillsWithSilence) {
  DelayLine line;
  line.SetDelay(64);
  for (int32_t t = 0; t < 100; ++t) line.Process(1.0f);
  // Asks for the length already set, which must still clear the line. Otherwise the ones from the
  // loop above would come out in place of the 64 zeros.
  line.SetDelay(64);
  for (int32_t t = 0; t < 64; ++t) ASSERT_EQ(line.Process(2.0f), 0.0f) << t;
  EXPECT_EQ(line.Process(2.0f), 2.0f);
  EXPECT_EQ(line.Capacity(), 960);
}

TEST(DelayLine, WorksThroughTheSampleProcessorInterface) {
  DelayLine line;
  line.SetDelay(2);
  SampleProcessor& processor = line;
  EXPECT_EQ(processor.Process(5.0f), 0.0f);
  EXPECT_EQ(processor.Process(6.0f), 0.0f);
  EXPECT_EQ(processor.Process(7.0f), 5.0f);
}

// Reference recursion in double precision: y[n] = sum b[k] x[n-k] - sum a[k] y[n-k].
std::vector<double> Reference(int32_t order, const float* b, const float* a, const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t n = 0; n < x.size(); ++n) {
    double v = 0.0;
    // The bound k <= n leaves out terms from before the first sample, which treats the history as
    // zero. a[0] is taken to be 1 and is not read.
    for (int32_t k = 0; k <= order && k <= static_cast<int32_t>(n); ++k) v += static_cast<double>(b[k]) * x[n - k];
    for (int32_t k = 1; k <= order && k <= static_cast<int32_t>(n); ++k) v -= static_cast<double>(a[k]) * y[n - k];
    y[n] = v;
  }
  return y;
}

TEST(IirFilter, FollowsItsDifferenceEquation) {
  // The crossfeed's 48000 high-pass and low-pass, and a third-order filter.
  const float hpB[] = {0.98165828f, -1.96331656f, 0.98165828f}, hpA[] = {1.0f, -1.96298003f, 0.963652968f};
  const float lpB[] = {0.0497979783f, 0.0497979783f}, lpA[] = {1.0f, -0.900404036f};
  const float b3[] = {0.2f, 0.3f, 0.1f, 0.05f}, a3[] = {1.0f, -0.5f, 0.2f, -0.1f};
  struct Case {
    int32_t order;
    const float* b;
    const float* a;
  };
  std::vector<float> x(500, 0.0f);
  // A lone impulse followed by zeros shows the impulse response for 100 samples; the sawtooth from
  // -0.4 to about 0.54 then tests a sustained signal on top of its tail.
  x[0] = 1.0f;
  for (int32_t n = 100; n < 500; ++n) x[n] = (n % 17) / 17.0f - 0.4f;
  for (const Case& c : {Case{2, hpB, hpA}, Case{1, lpB, lpA}, Case{3, b3, a3}}) {
    IirFilter filter;
    filter.SetCoefficients(c.order, c.b, c.a);
    EXPECT_EQ(filter.Order(), c.order);
    const std::vector<double> expected = Reference(c.order, c.b, c.a, x);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(filter.Process(x[n]), expected[n], 1e-5) << c.order << " " << n;
  }
}

TEST(IirFilter, ClearForgetsTheHistory) {
  const float b[] = {0.5f, 0.5f}, a[] = {1.0f, -0.9f};
  IirFilter filter;
  filter.SetCoefficients(1, b, a);
  // Drives the output close to 1 / (1 - 0.9) = 10, so any history that survived Clear would be
  // plain to see.
  for (int32_t n = 0; n < 50; ++n) filter.Process(1.0f);
  filter.Clear();
  EXPECT_EQ(filter.Process(1.0f), 0.5f);
  // The coefficients outlive Clear. This output is 0.5 from the previous input plus 0.9 times the
  // previous output of 0.5, which is 0.95.
  EXPECT_FLOAT_EQ(filter.Process(0.0f), 0.5f + 0.9f * 0.5f);
}

// The recursion written out plainly, for bit-for-bit comparison.
std::vector<float> PlainRecursion(int32_t order, const std::vector<float>& b, const std::vector<float>& a,
                                  const std::vector<float>& x) {
  std::vector<float> xs(order + 1, 0.0f), ys(order + 1, 0.0f), out;
  for (float v : x) {
    for (int32_t k = order; k >= 1; --k) {
      xs[k] = xs[k - 1];
      ys[k] = ys[k - 1];
    }
    xs[0] = v;
    ys[0] = b[0] * xs[0];
    for (int32_t k = 1; k <= order; ++k) {
      // Rounds to float once per k, in rising order. Summing all terms in double and rounding at
      // the end could differ in the last bit.
      ys[0] = static_cast<float>(static_cast<double>(ys[0]) +
                                 (static_cast<double>(b[k]) * xs[k] - static_cast<double>(a[k]) * ys[k]));
    }
    out.push_back(ys[0]);
  }
  return out;
}

// Every order, through the interface and (for the orders with their own path) the fixed-order
// entry, equals the plain recursion bit for bit on random coefficients and input.
TEST(IirFilter, EveryOrderAndPathGivesThePlainRecursionsBits) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(400);
  for (float& v : x) v = dist(rng);
  for (int32_t order = 0; order <= IirFilter::kMaxOrder; ++order) {
    // a[0] is random as well, not 1, and the plain recursion ignores it, so a filter that divided
    // by it would fail. The other feedback terms add up to less than 0.8 in size: at order 3 each
    // is at most 0.2.
    std::vector<float> b(order + 1), a(order + 1);
    for (float& v : b) v = dist(rng);
    // Feedback small enough to keep the output bounded.
    for (float& v : a) v = dist(rng) * 0.8f / static_cast<float>(order + 1);
    const std::vector<float> expected = PlainRecursion(order, b, a, x);
    // Two filters are needed because each call moves the history on; a shared one would take in
    // every sample twice.
    IirFilter viaInterface, fixed;
    viaInterface.SetCoefficients(order, b.data(), a.data());
    fixed.SetCoefficients(order, b.data(), a.data());
    SampleProcessor& processor = viaInterface;
    for (size_t n = 0; n < x.size(); ++n) {
      float viaFixed = 0.0f;
      // The template argument has to match the order given to SetCoefficients.
      if (order == 1) viaFixed = fixed.ProcessOrder<1>(x[n]);
      else if (order == 2) viaFixed = fixed.ProcessOrder<2>(x[n]);
      else viaFixed = fixed.Process(x[n]);
      ASSERT_EQ(std::bit_cast<uint32_t>(processor.Process(x[n])), std::bit_cast<uint32_t>(expected[n]))
          << "order " << order << " sample " << n;
      ASSERT_EQ(std::bit_cast<uint32_t>(viaFixed), std::bit_cast<uint32_t>(expected[n]))
          << "order " << order << " sample " << n;
    }
  }
}

// A column of a strided buffer through ProcessColumn, in calls of several sizes, equals the
// same samples through Process one by one.
TEST(DelayLine, ProcessColumnEqualsSampleBySample) {
  for (const int32_t length : {0, 1, 7, 64, 960}) {
    for (const int32_t stride : {1, 3}) {
      DelayLine column, single;
      column.SetDelay(length);
      single.SetDelay(length);
      std::vector<float> x(static_cast<size_t>(3000) * stride);
      for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.5f - 7.0f;
      std::vector<float> want = x;
      // Only every stride-th sample is delayed. Comparing whole buffers later therefore also shows
      // that ProcessColumn leaves the samples in between alone.
      for (size_t i = 0; i < want.size(); i += stride) want[i] = single.Process(want[i]);
      std::vector<float> got = x;
      int32_t done = 0;
      for (int32_t call = 0; done < 3000; ++call) {
        // The calls take 0, 211, 422, 633, 844 and then the remaining 890 samples. The first is
        // empty, and the others are longer than the delays up to 64 but shorter than the one of
        // 960.
        const int32_t n = std::min(3000 - done, (call * 211) % 1100);
        column.ProcessColumn(got.data() + static_cast<size_t>(done) * stride, stride, n);
        done += n;
      }
      EXPECT_EQ(got, want) << "length " << length << " stride " << stride;
    }
  }
}

}  // namespace
