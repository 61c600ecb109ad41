/*
 * Checks the crossfeed stage step by step: the delays it derives from the sample rate, its
 * feedback loop alone, the whole network against double-precision references, and at last each
 * output bit against a plain single-precision model. Signals are interleaved float buffers that
 * the stage changes in place, so tests that need the input again keep a copy. In the references a
 * signal passes input gain, feedback sum, high-pass, low-pass, cross delay and echo delay; each
 * output is its own feedback sum plus its own echo minus the other side's cross signal. Random
 * input comes from fixed seeds, so a failing run can be repeated.
 */
#include "apo/engine/stages/crossfeed_processor.h"

#include "apo/engine/stages/crossfeed_coefficients.h"
#include "tests/float_mode.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

using tarvok::testing::FloatMode;

// Calls left(t) and then right(t) for each frame in turn. The order matters when both callables
// draw from one generator, as in the rate change test: the draws then alternate between the two
// channels.
std::vector<float> Stereo(int32_t frames, auto left, auto right) {
  std::vector<float> buffer(2 * static_cast<size_t>(frames));
  for (int32_t t = 0; t < frames; ++t) {
    buffer[2 * t] = left(t);
    buffer[2 * t + 1] = right(t);
  }
  return buffer;
}

// Takes up `params`, then runs the whole buffer in one call.
void Feed(CrossfeedProcessor& processor, const CrossfeedParams& params, std::vector<float>& buffer,
          UINT32 channels = 2) {
  processor.SetParams(params);
  processor.Process(buffer.data(), channels, static_cast<UINT32>(buffer.size() / channels));
}

// Pairs a sample rate with the length in samples expected of the cross, echo and feedback delays
// alike, since the default parameters give all three the same time.
struct RateDelay {
  int32_t rate;
  int32_t samples;
};

class CrossfeedRates : public ::testing::TestWithParam<RateDelay> {};

// One silent frame is enough to take up the parameters, after which the accessors can be read.
TEST_P(CrossfeedRates, DelaysInSamplesFollowTheRate) {
  CrossfeedProcessor processor;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, static_cast<float>(GetParam().rate));
  std::vector<float> buffer(2, 0.0f);
  Feed(processor, params, buffer);
  EXPECT_EQ(processor.CrossDelay(), GetParam().samples);
  EXPECT_EQ(processor.EchoDelay(), GetParam().samples);
  EXPECT_EQ(processor.FeedbackDelay(), GetParam().samples);
  EXPECT_EQ(processor.CurrentSampleRate(), static_cast<float>(GetParam().rate));
}

TEST_P(CrossfeedRates, FeedbackEchoDecaysByAQuarterPerLoop) {
  // Without the cross and echo paths the output is the feedback sum itself.
  CrossfeedProcessor processor;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, static_cast<float>(GetParam().rate));
  params.crossGain = 0.0f;
  params.echoGain = 0.0f;
  std::vector<float> buffer = Stereo(200, [](int32_t t) { return t == 0 ? 1.0f : 0.0f; },
                                     [](int32_t t) { return t == 0 ? -0.5f : 0.0f; });
  Feed(processor, params, buffer);
  // The feedback sum is stored after it is formed and enters the delay one frame later, so a trip
  // round the loop takes the delay plus one. At 48000 the delay is 7, and the impulse returns at
  // frames 8, 16, 24 and so on.
  const int32_t loop = GetParam().samples + 1;
  // The first peak is the input gain times the impulse of 1; each return is a quarter of the last,
  // about 0.177 and then 0.044. The right channel starts at -0.5 and keeps that ratio. Between the
  // returns the output has to be exactly zero, so those frames are compared without a tolerance.
  double expected = 0.70794576;
  for (int32_t t = 0; t < 200; ++t) {
    if (t % loop == 0) {
      ASSERT_NEAR(buffer[2 * t], expected, 1e-7) << "frame " << t;
      ASSERT_NEAR(buffer[2 * t + 1], -0.5 * expected, 1e-7) << "frame " << t;
      expected *= 0.25;
    } else {
      ASSERT_EQ(buffer[2 * t], 0.0f) << "frame " << t;
      ASSERT_EQ(buffer[2 * t + 1], 0.0f) << "frame " << t;
    }
  }
}

// Delay lengths are cut to whole samples, not rounded: 0.15 ms at 44100 is 6.615 samples and gives
// 6, and at 192000 it is 28.8 and gives 28. The name generator ends each test's name with its
// rate.
INSTANTIATE_TEST_SUITE_P(Rates, CrossfeedRates,
                         ::testing::Values(RateDelay{32000, 4}, RateDelay{44100, 6}, RateDelay{48000, 7},
                                           RateDelay{88200, 13}, RateDelay{96000, 14}, RateDelay{192000, 28}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The network for L = R at 48000, written out in double precision from its description.
std::vector<double> MonoReference(const std::vector<float>& x) {
  // The feedback coefficients leave out the leading 1, so hpA[0] belongs to the output one sample
  // back and hpA[1] to the output two back.
  const double hpB[] = {0.98165828, -1.96331656, 0.98165828}, hpA[] = {-1.96298003, 0.963652968};
  const double lpB[] = {0.0497979783, 0.0497979783}, lpA = -0.900404036;
  const size_t d = 7;
  std::vector<double> e(x.size()), hp(x.size()), lp(x.size()), cross(x.size()), out(x.size());
  // Samples before the start count as zero. The test n >= back has to come before the subtraction,
  // because size_t would wrap round instead of going negative.
  auto at = [](const std::vector<double>& v, size_t n, size_t back) { return n >= back ? v[n - back] : 0.0; };
  auto xin = [&](size_t n, size_t back) { return n >= back ? static_cast<double>(x[n - back]) : 0.0; };
  for (size_t n = 0; n < x.size(); ++n) {
    e[n] = 0.70794576 * xin(n, 0) + 0.25 * at(e, n, d + 1);
    hp[n] = hpB[0] * e[n] + hpB[1] * at(e, n, 1) + hpB[2] * at(e, n, 2) - hpA[0] * at(hp, n, 1) - hpA[1] * at(hp, n, 2);
    lp[n] = lpB[0] * hp[n] + lpB[1] * at(hp, n, 1) - lpA * at(lp, n, 1);
    cross[n] = at(lp, n, d);
    // The echo is the cross signal delayed once more, so it holds low-pass output from 14 samples
    // ago, while the subtracted cross term is 7 samples old.
    out[n] = e[n] + 0.5 * at(cross, n, d) - cross[n];
  }
  return out;
}

TEST(Crossfeed, MonoCompatibleInputGivesEchoMinusCrossOnBothSides) {
  std::mt19937 rng(9);
  // The reference has no clamp, so the input must be small enough to keep the stage's output below
  // its limit of 1. With noise up to 0.3 the feedback sum stays under 0.3 * 0.708 / (1 - 0.25),
  // about 0.283.
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> x(3000);
  for (float& v : x) v = noise(rng);
  std::vector<float> buffer = Stereo(3000, [&](int32_t t) { return x[t]; }, [&](int32_t t) { return x[t]; });
  CrossfeedProcessor processor;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, 48000.0f);
  Feed(processor, params, buffer);
  const std::vector<double> expected = MonoReference(x);
  for (int32_t t = 0; t < 3000; ++t) {
    // Both sides do the same arithmetic on the same input, so they must agree exactly; only the
    // comparison with the double-precision reference needs a tolerance.
    ASSERT_EQ(buffer[2 * t], buffer[2 * t + 1]) << "frame " << t;
    ASSERT_NEAR(buffer[2 * t], expected[t], 1e-5) << "frame " << t;
  }
}

// The whole network at 48000 for any L and R, each side written out on its own in double
// precision: each output takes its own echo and subtracts the other side's cross path.
struct StereoOut {
  std::vector<double> left, right;
};
StereoOut StereoReference(const std::vector<float>& xl, const std::vector<float>& xr) {
  const double hpB[] = {0.98165828, -1.96331656, 0.98165828}, hpA[] = {-1.96298003, 0.963652968};
  const double lpB[] = {0.0497979783, 0.0497979783}, lpA = -0.900404036;
  const size_t d = 7, n = xl.size();
  auto at = [](const std::vector<double>& v, size_t i, size_t back) { return i >= back ? v[i - back] : 0.0; };
  // Returns the cross signal and also fills e, the side's feedback sum, through the reference.
  // Both are needed for the outputs, so crossPath must have run for both sides before the final
  // loop mixes them.
  auto crossPath = [&](const std::vector<float>& x, std::vector<double>& e) {
    std::vector<double> hp(n), lp(n), cross(n);
    e.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      e[i] = 0.70794576 * x[i] + 0.25 * at(e, i, d + 1);
      hp[i] = hpB[0] * e[i] + hpB[1] * at(e, i, 1) + hpB[2] * at(e, i, 2) - hpA[0] * at(hp, i, 1) -
              hpA[1] * at(hp, i, 2);
      lp[i] = lpB[0] * hp[i] + lpB[1] * at(hp, i, 1) - lpA * at(lp, i, 1);
      cross[i] = at(lp, i, d);
    }
    return cross;
  };
  std::vector<double> el, er;
  const std::vector<double> crossL = crossPath(xl, el), crossR = crossPath(xr, er);
  StereoOut out{std::vector<double>(n), std::vector<double>(n)};
  for (size_t i = 0; i < n; ++i) {
    out.left[i] = el[i] + 0.5 * at(crossL, i, d) - crossR[i];
    out.right[i] = er[i] + 0.5 * at(crossR, i, d) - crossL[i];
  }
  return out;
}

// With equal inputs, swapping the two cross paths would go unnoticed. With noise on the left only,
// the right output must be nothing but the negated left cross signal, and the left output must
// hold the left feedback sum and echo, so a mix-up of sides shows.
TEST(Crossfeed, EachChannelReceivesTheOtherChannelsCrossPath) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  struct Case {
    const char* name;
    bool left, right;  // which inputs carry noise
  };
  for (const Case& c : {Case{"left only", true, false}, Case{"right only", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<float> xl(3000, 0.0f), xr(3000, 0.0f);
    for (size_t i = 0; i < xl.size(); ++i) {
      if (c.left) xl[i] = noise(rng);
      if (c.right) xr[i] = noise(rng);
    }
    std::vector<float> buffer = Stereo(3000, [&](int32_t t) { return xl[t]; }, [&](int32_t t) { return xr[t]; });
    CrossfeedProcessor processor;
    CrossfeedParams params;
    SetCrossfeedDefaults(params, 48000.0f);
    Feed(processor, params, buffer);
    const StereoOut expected = StereoReference(xl, xr);
    for (int32_t t = 0; t < 3000; ++t) {
      ASSERT_NEAR(buffer[2 * t], expected.left[t], 1e-5) << "left, frame " << t;
      ASSERT_NEAR(buffer[2 * t + 1], expected.right[t], 1e-5) << "right, frame " << t;
    }
  }
}

TEST(Crossfeed, FullScaleInputIsClippedToOne) {
  // The two square waves have opposite signs, so subtracting the other side's cross signal does
  // not cancel them as it would for equal channels. With an input gain of 1 the feedback alone
  // pushes a held level towards 1 / (1 - 0.25), about 1.33, well over the limit. A peak of exactly
  // 1 shows both that the clamp was reached and that nothing got past it.
  std::vector<float> buffer = Stereo(4000, [](int32_t t) { return (t / 50) % 2 ? 1.0f : -1.0f; },
                                     [](int32_t t) { return (t / 50) % 2 ? -1.0f : 1.0f; });
  CrossfeedProcessor processor;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, 44100.0f);
  params.inputGain = 1.0f;
  Feed(processor, params, buffer);
  float highest = 0.0f;
  for (float v : buffer) highest = std::fmax(highest, std::fabs(v));
  EXPECT_EQ(highest, 1.0f);
}

TEST(Crossfeed, RateChangeLoadsTheNewRatesFilters) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> signal = Stereo(2000, [&](int32_t) { return noise(rng); }, [&](int32_t) { return noise(rng); });

  CrossfeedProcessor changed;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, 44100.0f);
  std::vector<float> before = signal;
  Feed(changed, params, before);
  std::vector<float> silence(2 * 3000, 0.0f);  // lets the feedback loop die out
  // Runs with the 44100 parameters still in force. The loop is 7 samples long there, so 3000
  // frames hold over 400 trips, each leaving a quarter of the level before it.
  Feed(changed, params, silence);
  SetCrossfeedDefaults(params, 48000.0f);
  std::vector<float> after = signal;
  Feed(changed, params, after);
  EXPECT_EQ(changed.CrossDelay(), 7);

  CrossfeedProcessor fresh;
  std::vector<float> reference = signal;
  Feed(fresh, params, reference);
  // Exact equality means that nothing of the 44100 run may show in the output, neither its filters
  // nor its delays nor leftover history.
  EXPECT_EQ(after, reference);
}

TEST(Crossfeed, UnlistedRateKeepsTheLastFiltersWithItsOwnDelays) {
  std::vector<float> signal = Stereo(1500, [](int32_t t) { return std::sin(0.05f * t); },
                                     [](int32_t t) { return std::cos(0.02f * t); });
  CrossfeedParams params;
  // 22050 after 44100 filters like 44100 with delays of 3 samples.
  CrossfeedProcessor unlisted;
  SetCrossfeedDefaults(params, 44100.0f);
  // One silent frame loads the 44100 filters and leaves no signal behind that could differ from
  // the freshly made processor below.
  std::vector<float> first(2, 0.0f);
  Feed(unlisted, params, first);
  SetCrossfeedDefaults(params, 22050.0f);
  std::vector<float> out = signal;
  Feed(unlisted, params, out);
  EXPECT_EQ(unlisted.CrossDelay(), 3);

  // The same filters and delays reached through 44100 parameters with 0.15 ms stretched to 3 samples.
  CrossfeedProcessor listed;
  SetCrossfeedDefaults(params, 44100.0f);
  params.crossDelayMs = params.echoDelayMs = params.feedbackDelayMs = 0.07f;  // 3.087 samples
  std::vector<float> reference = signal;
  Feed(listed, params, reference);
  EXPECT_EQ(out, reference);
}

TEST(Crossfeed, OtherChannelsAreUntouchedAndMonoPassesThrough) {
  std::vector<float> buffer(4 * 500);
  // Channels 2 and 3 hold 9 and 10, far above the clamp at 1, so even clipping them would be
  // noticed.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = (i % 4 < 2) ? 0.1f : 7.0f + (i % 4);
  CrossfeedProcessor processor;
  CrossfeedParams params;
  SetCrossfeedDefaults(params, 48000.0f);
  Feed(processor, params, buffer, 4);
  for (int32_t t = 0; t < 500; ++t) {
    ASSERT_EQ(buffer[4 * t + 2], 9.0f);
    ASSERT_EQ(buffer[4 * t + 3], 10.0f);
  }
  // Shows that the first two channels really were processed; a stage that did nothing would pass
  // the loop above.
  EXPECT_NE(buffer[4 * 100], 0.1f);

  std::vector<float> mono(250, 0.25f);
  Feed(processor, params, mono, 1);  // exactly 250 floats: a read past them would be caught
  EXPECT_EQ(mono, std::vector<float>(250, 0.25f));
}

// The stage's arithmetic written plainly, one channel after the other, for bit-for-bit
// comparison: delays as queues, the cross path's high-pass and low-pass as direct-form
// recursions in single precision with each product of two floats formed in double.
class PlainCrossfeed {
 public:
  // The filter set is looked up by the whole-number rate and copied, so params must name a listed
  // rate. Each queue starts with delay zeros, which makes its front the sample from delay pushes
  // ago.
  PlainCrossfeed(const CrossfeedParams& params, int32_t delay) : p(params), set(*FindCrossfeedFilterSet(static_cast<int64_t>(params.sampleRate))) {
    for (Channel& c : channel) {
      c.fed.assign(delay, 0.0f);
      c.cross.assign(delay, 0.0f);
      c.echo.assign(delay, 0.0f);
    }
  }
  void Process(std::vector<float>& buffer, int32_t channels) {
    for (size_t f = 0; f < buffer.size() / channels; ++f) {
      float* frame = buffer.data() + f * channels;
      float e[2], x[2], echo[2];
      for (int32_t c = 0; c < 2; ++c) {
        Channel& ch = channel[c];
        const float a = static_cast<float>(static_cast<double>(p.inputGain) * frame[c]);
        // Uses the sum stored by the previous frame, hence the extra sample in the loop. Casting
        // one factor to double and rounding only the finished sum fixes the last bit of the
        // result; rounding the product first could change it.
        e[c] = static_cast<float>(a + static_cast<double>(p.feedbackGain) * Delay(ch.fed, ch.feedback));
        ch.feedback = e[c];
        const float high = Recurse(set.highPassB, set.highPassA, 2, ch.highX, ch.highY, e[c]);
        const float low = Recurse(set.lowPassB, set.lowPassA, 1, ch.lowX, ch.lowY, high);
        x[c] = Delay(ch.cross, low);
        echo[c] = Delay(ch.echo, x[c]);
      }
      // Needs a loop of its own: output 0 subtracts x[1], which exists only once both channels
      // have been through their filters.
      for (int32_t c = 0; c < 2; ++c) {
        const double o = (e[c] + static_cast<double>(p.echoGain) * echo[c]) - static_cast<double>(p.crossGain) * x[1 - c];
        frame[c] = std::clamp(static_cast<float>(o), -1.0f, 1.0f);
      }
    }
  }

 private:
  struct Channel {
    std::deque<float> fed, cross, echo;
    float feedback = 0.0f;
    float highX[3] = {}, highY[3] = {}, lowX[2] = {}, lowY[2] = {};
  };
  static float Delay(std::deque<float>& line, float v) {
    // A delay of zero passes the sample straight through. Otherwise the push comes before the pop,
    // so the queue's length is the same after each call.
    if (line.empty()) return v;
    line.push_back(v);
    const float out = line.front();
    line.pop_front();
    return out;
  }
  // y[n] = b0 x[n] in single precision, then + (b[k] x[n-k] - a[k] y[n-k]) for k = 1..order.
  static float Recurse(const float* b, const float* a, int32_t order, float* x, float* y, float v) {
    // Runs from the oldest slot down so that each value is copied before it is overwritten. a[0]
    // is not read.
    for (int32_t k = order; k >= 1; --k) {
      x[k] = x[k - 1];
      y[k] = y[k - 1];
    }
    x[0] = v;
    float out = b[0] * v;
    for (int32_t k = 1; k <= order; ++k) {
      // Rounds to float after each k, and the bracketed difference is formed first; another
      // grouping could give different bits.
      out = static_cast<float>(out + (static_cast<double>(b[k]) * x[k] - static_cast<double>(a[k]) * y[k]));
    }
    y[0] = out;
    return out;
  }

  CrossfeedParams p;
  CrossfeedFilterSet set;
  Channel channel[2];
};

// Every listed rate on 2, 3 and 8 channels, each combination of the two denormal bits, calls of
// random size (zero included): loud, quiet, silent and subnormal stretches on each channel.
TEST(Crossfeed, EqualsThePlainArithmeticBitForBit) {
  const RateDelay rates[] = {{32000, 4}, {44100, 6}, {48000, 7}, {88200, 13}, {96000, 14}, {192000, 28}};
  for (const RateDelay& rate : rates) {
    for (const int32_t channels : {2, 3, 8}) {
      for (const uint32_t mode : {0x0000u, 0x8040u, 0x8000u, 0x0040u}) {
        CrossfeedParams params;
        SetCrossfeedDefaults(params, static_cast<float>(rate.rate));
        // Shifting the mode by 6 gives 0, 1, 512 or 513, so each mode gets its own seed and thus
        // its own signal.
        std::mt19937 rng(static_cast<uint32_t>(rate.rate + channels * 4 + (mode >> 6)));
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        const float levels[] = {1.0f, 0.05f, 0.0f, 1e-38f, 3.0f, 1e-3f};
        const int32_t frames = 6000;
        std::vector<float> x(static_cast<size_t>(frames) * channels);
        for (int32_t t = 0; t < frames; ++t) {
          for (int32_t c = 0; c < channels; ++c) {
            // Channel 0 changes level every 600 frames and channel 1 every 850, so the pairings
            // vary: at frame 700 they are at 0.05 and 1. A level of 1e-38 lies below the smallest
            // normal float, and 3 drives the clamp. Further channels carry up to 50 and must come
            // back unchanged.
            const float level = c < 2 ? levels[(t / (600 + 250 * c)) % 6] : 50.0f;
            x[static_cast<size_t>(t) * channels + c] = level * dist(rng);
          }
        }
        // Set after the input is made, so the mode cannot flush the subnormal samples while they
        // are written, and before both runs, so the model and the stage compute under the same
        // mode.
        const FloatMode floatMode(mode);
        std::vector<float> want = x;
        PlainCrossfeed(params, rate.samples).Process(want, channels);
        CrossfeedProcessor processor;
        // There is no SetParams call here: Prepare alone has to bring in the same default
        // parameters that the model was given.
        ASSERT_TRUE(processor.Prepare(StageFormat{.sampleRate = static_cast<UINT32>(rate.rate)}));
        std::uniform_int_distribution<int32_t> split(0, 600);
        for (int32_t done = 0; done < frames;) {
          const int32_t n = std::min(split(rng), frames - done);
          float* at = x.data() + static_cast<size_t>(done) * channels;
          processor.Process(at, static_cast<UINT32>(channels), static_cast<UINT32>(n));
          done += n;
        }
        for (size_t i = 0; i < x.size(); ++i) {
          // Comparing bit patterns also tells -0 from +0, which a float comparison would treat as
          // equal.
          ASSERT_EQ(std::bit_cast<uint32_t>(x[i]), std::bit_cast<uint32_t>(want[i]))
              << "rate " << rate.rate << " channels " << channels << " mode " << mode << " sample " << i;
        }
      }
    }
  }
}

}  // namespace
