// One effect for a long stretch of audio with a setting change every second of audio: live
// real-time blocks, heap in use and live threads must be the same at the end as after the
// warm-up, and the changes must really have been applied along the way. The audio runs faster
// than real time, but slowly enough that every change passes the watcher's quiet period before
// the next one. Each change that shows in the level is waited for (audio keeps flowing until
// the level is the one the change makes), so a busy machine makes the run longer, never wrong.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "integration_harness.h"
#include "platform/testing.h"

namespace {

using namespace integration;
namespace pt = platform::testing;

constexpr WORD kChannels = 2;
constexpr DWORD kRate = 48000;
constexpr UINT32 kFrames = 480;
constexpr int kBuffersPerSecond = static_cast<int>(kRate / kFrames);
// Wall time given to each second of audio: beyond the watcher's quiet period of 0.25 s, so that
// the changes are applied one by one rather than coalesced.
constexpr auto kWallPerAudioSecond = std::chrono::milliseconds(300);
// How long a change that shows in the level may take to be heard: only a hung effect takes this.
constexpr auto kChangeTimeOut = std::chrono::seconds(120);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapMeasured = false;  // the sanitizer's allocator is not what mallinfo2 reports
#else
constexpr bool kHeapMeasured = true;
#endif

double Rms(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(SoakTest, MemoryAndThreadsStayFlatAcrossASettingChangeEverySecond) {
  const double audioSeconds = EnvironmentSeconds("TARVOK_SOAK_SECONDS", 10.0);
  const int totalSeconds = static_cast<int>(std::ceil(audioSeconds));
  constexpr int kWarmUpSeconds = 2;
  ResetMachine(1);
  WriteSettings({1, 0, 0, 0xFFFFFFFFu, 0});
  WriteDefaultPreset(MakePreset(1.0, 0, -6.0206, 0.0));
  const long threadsAtStart = pt::LiveThreads();
  const long blocksAtStart = pt::LiveRealtimeBlocks();

  // Every change alters the signal path; the master switch shows in the level: 1.0 bypassed,
  // 0.5 (the preset's -6 dB) with the correction alone. With the stereo stages on the level is
  // the program's (0: not told apart).
  struct Step {
    Settings settings;
    int regime;  // 1: the preset's level, 2: bypassed, 0: either or neither
  };
  const Step sequence[] = {
      {{0, 0, 0, 0xFFFFFFFFu, 0}, 2}, {{1, 0, 0, 0xFFFFFFFFu, 0}, 1}, {{1, 1, 0, 2, 0}, 0}, {{1, 1, 1, 4, 0}, 0},
      {{0, 1, 1, 4, 0}, 2},           {{1, 1, 1, 4, 0}, 0},           {{1, 0, 1, 1, 0}, 0}, {{1, 0, 0, 1, 0}, 1},
  };
  long blocksAfterWarmUp = 0, threadsAfterWarmUp = 0, changes = 0, regimeChanges = 0, buffers = 0;
  long switchesMade = 0;  // level switches the sequence made so far
  long blocksAtEnd = 0, threadsAtEnd = 0;
  std::size_t heapAtEndOfStream = 0;
  std::size_t heapAfterWarmUp = 0, heapPeak = 0;
  {
    EndpointStores stores(0);
    EffectStream effect;
    ASSERT_EQ(effect.Start(stores, kChannels, kRate, kFrames, true), S_OK);
    SignalSource source(5);
    std::vector<float> input(std::size_t{kFrames} * kChannels);
    std::vector<float> output(input.size());
    int regime = 0;          // the level last told apart
    int expectedRegime = 0;  // the level the last step that shows made
    for (int second = 0; second < totalSeconds; ++second) {
      const auto wallEnd = std::chrono::steady_clock::now() + kWallPerAudioSecond;
      if (second == kWarmUpSeconds) {
        blocksAfterWarmUp = pt::LiveRealtimeBlocks();
        threadsAfterWarmUp = pt::LiveThreads();
        heapAfterWarmUp = mallinfo2().uordblks;
      }
      const Step& step = sequence[second % std::size(sequence)];
      WriteSettings(step.settings);
      ++changes;
      if (step.regime != 0) {
        if (expectedRegime != 0 && step.regime != expectedRegime) ++switchesMade;
        expectedRegime = step.regime;
      }
      // The second's buffers, and more while the change that shows is not heard yet.
      const auto giveUp = std::chrono::steady_clock::now() + kChangeTimeOut;
      for (int b = 0; b < kBuffersPerSecond || (step.regime != 0 && regime != step.regime); ++b) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "second " << second << ": the change was not heard";
        source.Fill(input.data(), input.size());
        ASSERT_EQ(effect.Process(input.data(), output.data(), kFrames), kFrames);
        ++buffers;
        const double ratio = Rms(output.data(), output.size()) / Rms(input.data(), input.size());
        ASSERT_TRUE(std::isfinite(ratio)) << "second " << second;
        const int now = ratio > 0.47 && ratio < 0.53 ? 1 : ratio > 0.95 && ratio < 1.05 ? 2 : 0;
        if (now != 0 && regime != 0 && now != regime) ++regimeChanges;
        if (now != 0) regime = now;
        // Spread the second's buffers over its wall time, as an audio device would.
        if (b % 10 == 9) std::this_thread::sleep_for(kWallPerAudioSecond / (kBuffersPerSecond / 10 + 2));
      }
      if (second >= kWarmUpSeconds) {
        heapPeak = std::max(heapPeak, static_cast<std::size_t>(mallinfo2().uordblks));
        EXPECT_EQ(pt::LiveRealtimeBlocks(), blocksAfterWarmUp) << "second " << second;
        EXPECT_EQ(pt::LiveThreads(), threadsAfterWarmUp) << "second " << second;
      }
      std::this_thread::sleep_until(wallEnd);
    }
    heapAtEndOfStream = mallinfo2().uordblks;
    blocksAtEnd = pt::LiveRealtimeBlocks();
    threadsAtEnd = pt::LiveThreads();
    EXPECT_EQ(effect.Unlock(), S_OK);
  }
  const std::size_t heapAtEnd = mallinfo2().uordblks;
  EXPECT_EQ(pt::LiveThreads(), threadsAtStart);
  EXPECT_EQ(pt::LiveRealtimeBlocks(), blocksAtStart);
  if (kHeapMeasured) {
    // Flat: the registry values rewritten every second may move a few allocations, nothing grows.
    EXPECT_LE(heapAtEndOfStream, heapAfterWarmUp + 64 * 1024) << "heap grew during the run";
  }
  // Every switch of the level the sequence made was heard (each was waited for); the stereo
  // stages may make the level pass through one of the two told apart on their own.
  EXPECT_GE(regimeChanges, switchesMade);
  EXPECT_GE(switchesMade, 1);

  std::printf("soak: %.0f s of audio at %u frames/s (%ld buffers), %ld setting changes, %ld level switches made and %ld seen; "
              "real-time blocks %ld after warm-up, %ld at the end of the stream; threads %ld -> %ld; heap in use "
              "%zu bytes after warm-up, %zu at the end of the stream (peak %zu), %zu after the effect's release%s\n",
              double(buffers) * kFrames / kRate, kRate, buffers, changes, switchesMade, regimeChanges, blocksAfterWarmUp,
              blocksAtEnd, threadsAfterWarmUp, threadsAtEnd, heapAfterWarmUp, heapAtEndOfStream, heapPeak, heapAtEnd,
              kHeapMeasured ? "" : " (heap not measured under a sanitizer)");
}

}  // namespace
