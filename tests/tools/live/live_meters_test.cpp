// The live callback's meters: what a window holds, when it may be taken, and that every period
// lands in exactly one window while the callback runs beside the control thread.
#include "tools/live/live_meters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace tarvok {
namespace {

constexpr uint32_t kFrames = 256;

// One period as the live callback runs it: both channels in and out, and the load.
void Period(LiveMeters& meters, const std::vector<float>& in0, const std::vector<float>& out1, int64_t busy) {
  const std::vector<float> silence(kFrames, 0.0f);
  meters.BeginPeriod();
  meters.Input(0, in0.data(), kFrames);
  meters.Input(1, silence.data(), kFrames);
  meters.Output(0, in0.data(), kFrames);
  meters.Output(1, out1.data(), kFrames);
  meters.Load(busy, 1000, kFrames);
  meters.EndPeriod();
}

TEST(LiveMeters, AWindowHoldsThePeakRmsAndLoadOfItsPeriods) {
  std::vector<float> sine(kFrames), quarter(kFrames, -0.25f), quiet(kFrames, 0.125f);
  for (uint32_t i = 0; i < kFrames; ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * i / 32));
  LiveMeters meters;
  Period(meters, sine, quarter, 100);
  Period(meters, sine, quiet, 300);
  meters.Close();
  LiveMeters::Window window;
  EXPECT_FALSE(meters.Take(2, window)) << "taken before the callback left the window";
  Period(meters, quiet, quiet, 900);  // the next window's first period
  ASSERT_TRUE(meters.Take(2, window));
  EXPECT_EQ(window.periods, 2u);
  EXPECT_EQ(window.frames, 2 * kFrames);
  EXPECT_NEAR(window.loadMean, 0.2, 1e-12);  // 400 ns of 2000
  EXPECT_NEAR(window.loadMax, 0.3, 1e-12);
  ASSERT_EQ(window.in.size(), 2u);
  EXPECT_NEAR(window.in[0].peak, 0.5, 1e-6);
  EXPECT_NEAR(window.in[0].rms, 0.5 / std::sqrt(2.0), 1e-6);  // whole cycles of the sine
  EXPECT_EQ(window.in[1].peak, 0.0);
  EXPECT_EQ(window.in[1].rms, 0.0);
  EXPECT_NEAR(window.out[1].peak, 0.25, 1e-7);  // a negative level counts by its size
  EXPECT_NEAR(window.out[1].rms, std::sqrt((0.0625 + 0.015625) / 2), 1e-7);
  EXPECT_FALSE(meters.Take(2, window)) << "a window taken twice";

  // The next window starts afresh: it holds only the period run between the two closes.
  meters.Close();
  Period(meters, sine, quarter, 0);
  ASSERT_TRUE(meters.Take(2, window));
  EXPECT_EQ(window.periods, 1u);
  EXPECT_NEAR(window.in[0].peak, 0.125, 1e-7);
  EXPECT_NEAR(window.loadMax, 0.9, 1e-12);
}

TEST(LiveMeters, NothingIsTakenWhileTheCallbackDoesNotRun) {
  LiveMeters meters;
  LiveMeters::Window window;
  EXPECT_FALSE(meters.Take(2, window)) << "nothing closed yet";
  meters.Close();
  meters.Close();  // still the same closed window: the callback has not left it
  EXPECT_FALSE(meters.Take(2, window));
  const std::vector<float> level(kFrames, 0.5f);
  Period(meters, level, level, 10);
  ASSERT_TRUE(meters.Take(2, window));
  EXPECT_EQ(window.periods, 0u);  // the window closed before any period ran
  meters.Close();
  Period(meters, level, level, 10);
  ASSERT_TRUE(meters.Take(2, window));
  EXPECT_EQ(window.periods, 1u) << "the period of the doubly closed window was lost or moved";
}

// The callback on a thread of its own, the control thread closing and taking windows as fast as
// it can: the windows together hold every period once.
TEST(LiveMeters, EveryPeriodIsInOneWindowWhileBothRun) {
  constexpr uint64_t kPeriods = 20000;
  LiveMeters meters;
  std::atomic<bool> done{false};
  const std::vector<float> level(kFrames, 0.25f);
  std::thread callback([&] {
    for (uint64_t p = 0; p < kPeriods; ++p) Period(meters, level, level, 1);
    done.store(true);
  });
  uint64_t periods = 0, frames = 0, windows = 0;
  LiveMeters::Window window;
  while (!done.load()) {
    meters.Close();
    if (meters.Take(2, window)) {
      periods += window.periods;
      frames += window.frames;
      ++windows;
      if (window.periods > 0) {
        EXPECT_EQ(window.in[0].peak, 0.25);
        EXPECT_NEAR(window.out[1].rms, 0.25, 1e-9);
      }
    } else {
      std::this_thread::yield();
    }
  }
  callback.join();
  // The last windows: closed, and left by one more period each, run here (the callback's role,
  // now that its thread has ended).
  for (int last = 0; last < 2; ++last) {
    meters.Close();
    Period(meters, level, level, 1);
    if (meters.Take(2, window)) {
      periods += window.periods;
      frames += window.frames;
    }
  }
  EXPECT_EQ(periods, kPeriods + 1) << "over " << windows << " windows";  // all but the very last period
  EXPECT_EQ(frames, (kPeriods + 1) * kFrames);
}

}  // namespace
}  // namespace tarvok
