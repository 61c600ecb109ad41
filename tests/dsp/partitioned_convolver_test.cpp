/*
 * Checks PartitionedConvolver against a plain time-domain sum that carries the same fixed delay of
 * 64 frames. The usual path is to load taps, call Reset, feed the signal in slices through
 * RunCalls and compare frame by frame, so a result that depends on how the stream is cut shows up.
 * The fixture hands its tests an initialized convolver; the lifecycle, layout and memory tests
 * build their own, because they look at the states around Initialize and Release. The memory tests
 * compare allocator counters, so they read the baseline before their first convolver exists.
 */
#include "apo/dsp/partitioned_convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/testing.h"

namespace {

// This is also the latency: DirectConvolution shifts its input by this many frames, and the
// literal 64 in several tests is the same number, so they have to change together.
constexpr int32_t kBlock = 64;
constexpr int32_t kTaps = 1024;

// The seed fixes the taps, so a failure repeats. The envelope falls only to about 0.033 at tap
// 1023 (exp(-1023 / 300)), so an error in the late taps can still stand out against a tolerance of
// 1e-5 of the peak.
std::vector<double> RandomTaps(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> taps(kTaps);
  // A decaying envelope, as measured room responses have.
  for (int32_t m = 0; m < kTaps; ++m) taps[m] = dist(rng) * std::exp(-m / 300.0);
  return taps;
}

std::vector<float> RandomSignal(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(frames);
  for (float& v : x) v = dist(rng);
  return x;
}

// y[t] = sum over m of h[m] * x[t - 64 - m], in double precision.
std::vector<double> DirectConvolution(const std::vector<double>& h, const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t t = 0; t < x.size(); ++t) {
    double sum = 0.0;
    for (int32_t m = 0; m < kTaps; ++m) {
      // The subtraction has to be signed: t = 10, m = 0 gives -54, where size_t would wrap to a
      // huge index. The index only falls as m grows, so the first negative one ends the sum, and
      // outputs 0 to 63 stay 0.
      const ptrdiff_t i = static_cast<ptrdiff_t>(t) - kBlock - m;
      if (i < 0) break;
      sum += h[m] * x[i];
    }
    y[t] = sum;
  }
  return y;
}

// Runs the signal through the convolver in calls of the given sizes, cycling through them.
std::vector<float> RunCalls(PartitionedConvolver& convolver, const std::vector<float>& x,
                            const std::vector<int32_t>& calls) {
  // NaN marks frames not yet written. A frame that Process skips then fails the caller's
  // comparison, since NaN is neither near nor equal to anything.
  std::vector<float> y(x.size(), std::numeric_limits<float>::quiet_NaN());
  size_t done = 0;
  // A size of 0 is allowed and still makes a call; c moves on while done stays. The list therefore
  // needs at least one positive size, or the loop never ends. The last call is cut to what
  // remains: 6000 frames in calls of 441 end with one of 267.
  for (size_t c = 0; done < x.size(); ++c) {
    const int32_t n = std::min<int32_t>(calls[c % calls.size()], static_cast<int32_t>(x.size() - done));
    convolver.Process(y.data() + done, x.data() + done, 1, n);
    done += n;
  }
  return y;
}

double MaxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

class ConvolverTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests below can take a ready
  // convolver for granted.
  void SetUp() override { ASSERT_TRUE(convolver.Initialize()); }
  PartitionedConvolver convolver{kBlock, kTaps};
};

struct SplitCase {
  // Becomes the suffix of the test name, so it must be unique in the list and hold only letters,
  // digits or underscores.
  const char* name;
  std::vector<int32_t> calls;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ConvolverSplitTest : public ConvolverTest, public ::testing::WithParamInterface<SplitCase> {};

std::vector<int32_t> RandomMix() {
  std::mt19937 rng(7);
  // Both ends are included, so a call can be empty or span many blocks: 700 frames are ten blocks
  // and 60 frames over.
  std::uniform_int_distribution<int32_t> dist(0, 700);
  std::vector<int32_t> calls(200);
  for (int32_t& n : calls) n = dist(rng);
  return calls;
}

TEST_P(ConvolverSplitTest, EqualsDirectConvolution) {
  const std::vector<double> h = RandomTaps(11);
  const std::vector<float> x = RandomSignal(6000, 12);
  const std::vector<double> expected = DirectConvolution(h, x);
  // The error allowed is relative to the loudest expected frame, because the output is single
  // precision and the reference double: a peak of 10 allows 1e-4.
  const double tolerance = 1e-5 * MaxAbs(expected);

  convolver.LoadDouble(h.data());
  // The reference treats everything before frame 0 as zero, so the run has to start from cleared
  // history.
  convolver.Reset();
  const std::vector<float> y = RunCalls(convolver, x, GetParam().calls);
  for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(y[t], expected[t], tolerance) << "frame " << t;
}

TEST_P(ConvolverSplitTest, FixedPointTapsUseTheTwoToMinus22Scale) {
  std::vector<double> h = RandomTaps(21);
  std::vector<int32_t> fixed(kTaps);
  for (int32_t m = 0; m < kTaps; ++m) {
    fixed[m] = static_cast<int32_t>(std::lround(h[m] * 4194304.0));
    // The reference uses the rounded tap, not the original, so rounding does not count as an error
    // of the convolver. For example 0.3 becomes 1258291, which stands for about 0.29999995.
    // Dividing by a power of two adds no error of its own.
    h[m] = fixed[m] / 4194304.0;
  }
  const std::vector<float> x = RandomSignal(3000, 22);
  const std::vector<double> expected = DirectConvolution(h, x);
  const double tolerance = 1e-5 * MaxAbs(expected);

  convolver.LoadFixedPoint(fixed.data());
  convolver.Reset();
  const std::vector<float> y = RunCalls(convolver, x, GetParam().calls);
  for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(y[t], expected[t], tolerance) << "frame " << t;
}

// The sizes sit just below, on and just above the block of 64, and at lengths that are no multiple
// of it. "mixed" lands on a block edge after 1 + 63 frames, then makes an empty call there.
// "whole" is cut to 3000 frames in the fixed-point test.
INSTANTIATE_TEST_SUITE_P(Splits, ConvolverSplitTest,
                         ::testing::Values(SplitCase{"one", {1}}, SplitCase{"n63", {63}}, SplitCase{"n64", {64}},
                                           SplitCase{"n65", {65}}, SplitCase{"n441", {441}},
                                           SplitCase{"n480", {480}}, SplitCase{"whole", {6000}},
                                           SplitCase{"mixed", {1, 63, 0, 64, 65, 441, 480, 0, 7}},
                                           SplitCase{"random", RandomMix()}),
                         [](const auto& info) { return std::string(info.param.name); });

// No taps are loaded here: a convolver fresh from Initialize is expected to pass the signal at
// unit gain, only delayed.
TEST_F(ConvolverTest, IdentityDelaysByTheBlockSize) {
  std::vector<float> x(400, 0.0f);
  x[0] = 1.0f;
  const std::vector<float> y = RunCalls(convolver, x, {100});
  for (size_t t = 0; t < y.size(); ++t) EXPECT_NEAR(y[t], t == 64 ? 1.0f : 0.0f, 1e-6f) << "frame " << t;
}

// Each pass loads one unit tap over the previous one in the same convolver, so anything left of
// the old tap would show as a second impulse. Since 7 splits and 64 positions in a block share no
// factor, the first 448 taps already pair every position with every split.
TEST_F(ConvolverTest, SingleTapMovesTheImpulseForEveryTap) {
  const std::vector<std::vector<int32_t>> splits = {{1}, {63}, {64}, {65}, {441}, {480}, {17, 300}};
  std::vector<double> h(kTaps, 0.0);
  // Long enough for the last tap: m = 1023 puts the impulse at frame 1087, and 100 more frames
  // must stay silent after it.
  std::vector<float> x(kBlock + kTaps + 100, 0.0f);
  x[0] = 1.0f;
  for (int32_t m = 0; m < kTaps; ++m) {
    h.assign(kTaps, 0.0);
    h[m] = 1.0;
    convolver.LoadDouble(h.data());
    convolver.Reset();
    const std::vector<float> y = RunCalls(convolver, x, splits[m % splits.size()]);
    for (size_t t = 0; t < y.size(); ++t) {
      ASSERT_NEAR(y[t], t == static_cast<size_t>(kBlock + m) ? 1.0f : 0.0f, 1e-6f) << "tap " << m << " frame " << t;
    }
  }
}

TEST_F(ConvolverTest, StrideTwoFiltersOneChannelAndLeavesTheOtherAlone) {
  const std::vector<double> h = RandomTaps(31);
  const std::vector<float> x = RandomSignal(2000, 32);
  convolver.LoadDouble(h.data());
  convolver.Reset();
  const std::vector<float> mono = RunCalls(convolver, x, {441});

  // Channel 1 holds NaN: if it were read, channel 0's result would be NaN too.
  const float sentinel = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> interleaved(2 * x.size());
  for (size_t t = 0; t < x.size(); ++t) {
    interleaved[2 * t] = x[t];
    interleaved[2 * t + 1] = sentinel;
  }
  convolver.Reset();
  for (size_t done = 0; done < x.size(); done += 441) {
    const int32_t n = std::min<int32_t>(441, static_cast<int32_t>(x.size() - done));
    // The pointers address channel 0 of the first frame of the slice, while n counts frames, not
    // floats. Input and output are the same memory, so this also runs in place.
    convolver.Process(&interleaved[2 * done], &interleaved[2 * done], 2, n);
  }
  for (size_t t = 0; t < x.size(); ++t) {
    // Exact equality is fair because the mono run used the same taps and the same calls of 441;
    // only the stride and the shared buffer differ.
    ASSERT_EQ(interleaved[2 * t], mono[t]) << "frame " << t;
    ASSERT_TRUE(std::isnan(interleaved[2 * t + 1])) << "frame " << t;
  }
}

TEST_F(ConvolverTest, InPlaceEqualsOutOfPlace) {
  const std::vector<double> h = RandomTaps(41);
  const std::vector<float> x = RandomSignal(3000, 42);
  convolver.LoadDouble(h.data());
  convolver.Reset();
  const std::vector<float> separate = RunCalls(convolver, x, {480, 65, 1});

  convolver.Reset();
  std::vector<float> buffer = x;
  const std::vector<int32_t> calls = {480, 65, 1};
  size_t done = 0;
  for (size_t c = 0; done < buffer.size(); ++c) {
    const int32_t n = std::min<int32_t>(calls[c % 3], static_cast<int32_t>(buffer.size() - done));
    // Each call overwrites the very samples it reads, so an output stored before its input was
    // taken would change later frames. The split is the same as in the separate run, which allows
    // the exact comparison below.
    convolver.Process(buffer.data() + done, buffer.data() + done, 1, n);
    done += n;
  }
  EXPECT_EQ(buffer, separate);
}

TEST_F(ConvolverTest, FirstBlockAfterResetIsSilent) {
  convolver.LoadDouble(RandomTaps(51).data());
  const std::vector<float> before = RandomSignal(1500, 52);
  // 1500 frames are more than the 1024 taps, so the history is full of signal when Reset has to
  // clear it.
  RunCalls(convolver, before, {333});
  convolver.Reset();
  const std::vector<float> x = RandomSignal(200, 53);
  const std::vector<float> y = RunCalls(convolver, x, {10});
  for (int32_t t = 0; t < kBlock; ++t) EXPECT_EQ(y[t], 0.0f) << "frame " << t;
  // Frame 64 is h[0] * x[0]. It shows that the silence before it was latency and not a convolver
  // that stays mute.
  EXPECT_NE(y[kBlock], 0.0f);
}

TEST_F(ConvolverTest, ZeroFramesChangeNothing) {
  std::vector<float> out(8, 5.0f);
  const std::vector<float> in(8, 1.0f);
  // The 5.0 in the output is a marker: even writing zeros would be noticed.
  convolver.Process(out.data(), in.data(), 1, 0);
  EXPECT_EQ(out, std::vector<float>(8, 5.0f));
  // The state did not move either: an impulse still comes out 64 frames later.
  std::vector<float> x(100, 0.0f);
  x[0] = 1.0f;
  EXPECT_NEAR(RunCalls(convolver, x, {100})[64], 1.0f, 1e-6f);
}

TEST(ConvolverLayout, DoublingPartitionsOfTheEngineSizes) {
  PartitionedConvolver convolver(kBlock, kTaps);
  EXPECT_FALSE(convolver.IsReady());
  ASSERT_TRUE(convolver.Initialize());
  EXPECT_TRUE(convolver.IsReady());
  EXPECT_EQ(convolver.PartitionCount(), 5);
  convolver.Release();
  EXPECT_FALSE(convolver.IsReady());
  EXPECT_EQ(convolver.PartitionCount(), 0);
}

// Every call that needs a built convolver, made before Initialize and after Release: refused
// with kWrongState, and the buffer it was given is left alone.
TEST(ConvolverLifecycle, CallsOutsideTheReadyStateAreRefusedAndChangeNothing) {
  PartitionedConvolver convolver(kBlock, kTaps);
  const std::vector<int32_t> fixed(kTaps, 1 << 22);
  const std::vector<double> taps(kTaps, 0.5);
  // The order matters, since both passes share one convolver: the first sees it as constructed,
  // the second after Initialize and Release.
  for (const bool afterRelease : {false, true}) {
    SCOPED_TRACE(afterRelease ? "released" : "constructed");
    if (afterRelease) {
      ASSERT_TRUE(convolver.Initialize());
      EXPECT_EQ(convolver.CurrentState(), PartitionedConvolver::State::kReady);
      convolver.Release();
    }
    EXPECT_EQ(convolver.CurrentState(), PartitionedConvolver::State::kReleased);
    EXPECT_EQ(convolver.LoadIdentity(), Status::kWrongState);
    EXPECT_EQ(convolver.LoadFixedPoint(fixed.data()), Status::kWrongState);
    EXPECT_EQ(convolver.LoadDouble(taps.data()), Status::kWrongState);
    EXPECT_EQ(convolver.Reset(), Status::kWrongState);
    std::vector<float> in(8, 1.0f), out(8, 5.0f);
    EXPECT_EQ(convolver.Process(out.data(), in.data(), 1, 8), Status::kWrongState);
    EXPECT_EQ(out, std::vector<float>(8, 5.0f));
    EXPECT_EQ(convolver.CurrentState(), PartitionedConvolver::State::kReleased);
  }
  // Ready, every one of them goes through.
  ASSERT_TRUE(convolver.Initialize());
  EXPECT_EQ(convolver.LoadFixedPoint(fixed.data()), Status::kOk);
  EXPECT_EQ(convolver.LoadDouble(taps.data()), Status::kOk);
  EXPECT_EQ(convolver.LoadIdentity(), Status::kOk);
  EXPECT_EQ(convolver.Reset(), Status::kOk);
  std::vector<float> in(8, 1.0f), out(8, 5.0f);
  EXPECT_EQ(convolver.Process(out.data(), in.data(), 1, 8), Status::kOk);
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));  // the first 64 frames after a reset are silent
}

TEST(ConvolverLayout, SizesThatAreNotPowersOfTwoAreRefused) {
  const long live = platform::testing::LiveRealtimeBlocks();
  // The third pair has two powers of two but fewer taps than one block, and the last has a block
  // size of zero; both must be refused as well.
  for (auto [a, b] : {std::pair{48, 1024}, std::pair{64, 1000}, std::pair{128, 64}, std::pair{0, 64}}) {
    PartitionedConvolver convolver(a, b);
    EXPECT_EQ(convolver.Initialize(), Status::kInvalidArgument) << a << " " << b;
    EXPECT_FALSE(convolver.IsReady());
  }
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);
}

TEST(ConvolverMemory, RepeatedInitializeAndReleaseReturnEveryBlock) {
  const long live = platform::testing::LiveRealtimeBlocks();
  {
    PartitionedConvolver convolver(kBlock, kTaps);
    ASSERT_TRUE(convolver.Initialize());
    const long held = platform::testing::LiveRealtimeBlocks() - live;
    EXPECT_GT(held, 0);
    // Initialize again without Release: the number of blocks held must not grow. The closing brace
    // then leaves it to the destructor to return them.
    ASSERT_TRUE(convolver.Initialize());
    EXPECT_EQ(platform::testing::LiveRealtimeBlocks() - live, held);
  }
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);
}

TEST(ConvolverMemory, EveryFailedAllocationOfInitializeFailsItAndLeaksNothing) {
  const long live = platform::testing::LiveRealtimeBlocks();
  long allocations = 0;
  {
    PartitionedConvolver probe(kBlock, kTaps);
    const long before = platform::testing::RealtimeAllocationCount();
    ASSERT_TRUE(probe.Initialize());
    // The count of a successful run sets the range of the loop below, so that each allocation gets
    // its turn to fail without the number being written here.
    allocations = platform::testing::RealtimeAllocationCount() - before;
  }
  ASSERT_GT(allocations, 5);
  for (long n = 1; n <= allocations; ++n) {
    PartitionedConvolver convolver(kBlock, kTaps);
    platform::testing::FailRealtimeAllocation(n);
    EXPECT_EQ(convolver.Initialize(), Status::kOutOfMemory) << "allocation " << n;
    // Disarms the failure, so that the Initialize further down can succeed.
    platform::testing::FailRealtimeAllocation(0);
    EXPECT_FALSE(convolver.IsReady());
    // The convolver is still alive here, so it is the failed Initialize itself that must have
    // returned the earlier blocks, not the destructor.
    EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live) << "allocation " << n;
    // The convolver is still usable afterwards.
    if (n == allocations) {
      ASSERT_TRUE(convolver.Initialize());
      std::vector<float> x(100, 0.0f);
      x[0] = 1.0f;
      EXPECT_NEAR(RunCalls(convolver, x, {100})[64], 1.0f, 1e-6f);
    }
  }
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);
}

}  // namespace
