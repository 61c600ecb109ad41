// The audio thread through the module: APOProcess runs under the platform's real-time watch
// (any wait, lock, allocation, event, thread, registry or COM call counts) and under allocation
// counters for that thread (tests/support/allocation_counter.h: replaced operator new/delete, and
// in plain builds the C allocator), while another thread rewrites the settings and the endpoint's
// bypass request, so that slots are rebuilt and switched and fades run on the watched thread.
// The audio thread traps its system calls (where the build allows), so each APOProcess is also
// measured from below: system calls, allocator calls and page faults; after the first buffer
// none of the first two may happen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "integration_harness.h"
#include "platform/testing.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace integration;
namespace pt = platform::testing;

constexpr WORD kChannels = 2;
constexpr DWORD kRate = 48000;
constexpr UINT32 kFrames = 480;

// Allocations and frees made on the audio thread.
long AllocationsAndReleases() { return test_support::AllocationsCounted() + test_support::ReleasesCounted(); }

double Rms(const float* samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(RealtimeSafetyTest, CountersSeeAllocationsOnTheCountedThread) {
  test_support::CountThisThread(true);
  const long before = AllocationsAndReleases();
  auto* probe = new std::vector<int>(100);
  delete probe;
  test_support::CountThisThread(false);
  EXPECT_GE(AllocationsAndReleases() - before, 2);
}

TEST(RealtimeSafetyTest, NothingForbiddenOnTheAudioThreadAcrossSwitchesAndFades) {
  ResetMachine(1);
  // Processing on: half level (channel gains -6 dB, unity taps) with the stateful stages off, so a
  // bypassed buffer (full level) and a fading one (in between) can be told apart.
  WriteSettings({1, 0, 0, 0xFFFFFFFFu, 0});
  WriteDefaultPreset(MakePreset(1.0, 0, -6.0206, 0.0));
  const double seconds = EnvironmentSeconds("TARVOK_RT_SECONDS", 3.0);

  EndpointStores stores(0);
  EffectStream effect;
  ASSERT_EQ(effect.Start(stores, kChannels, kRate, kFrames, true), S_OK);
  const long violationsBefore = pt::RealtimeViolations();
  pt::ResetRealtimeViolations();
  const long allocationsBefore = AllocationsAndReleases();

  std::atomic<bool> running{true};
  long buffers = 0;
  long halfLevel = 0, fullLevel = 0, between = 0, regimeChanges = 0;
  std::atomic<int> observedRegime{0};  // last settled level the audio thread saw (1 half, 2 full)
  bool trapped = false;
  pt::RealtimeWindow first, later;  // the first buffer's figures, and the sums over the others
  long laterBuffers = 0;
  std::thread audio([&] {
    trapped = pt::InstallSystemCallTrap();
    SignalSource source(11);
    std::vector<float> input(std::size_t{kFrames} * kChannels);
    std::vector<float> output(input.size());
    int regime = 0;
    while (running.load(std::memory_order_relaxed)) {
      source.Fill(input.data(), input.size());
      pt::BeginRealtimeWatch();
      test_support::CountThisThread(true);
      const UINT32 done = effect.Process(input.data(), output.data(), kFrames);
      test_support::CountThisThread(false);
      pt::EndRealtimeWatch();
      const pt::RealtimeWindow window = pt::LastRealtimeWindow();
      if (buffers == 0) {
        first = window;
      } else {
        later += window;
        ++laterBuffers;
      }
      if (done != kFrames) break;
      ++buffers;
      const double ratio = Rms(output.data(), output.size()) / Rms(input.data(), input.size());
      const int now = ratio < 0.56 ? 1 : ratio > 0.93 ? 2 : 3;
      (now == 1 ? halfLevel : now == 2 ? fullLevel : between)++;
      if (now != 3 && regime != 0 && now != regime) ++regimeChanges;
      if (now != 3) {
        regime = now;
        observedRegime.store(now, std::memory_order_relaxed);
      }
      // Twice real time: the watchers' quiet period still passes between changes.
      std::this_thread::sleep_for(std::chrono::microseconds(4000));
    }
  });

  // Control side: every change below alters the signal path, so each one builds and switches a
  // slot; switching the master switch back and forth is what shows in the level.
  const Settings sequence[] = {
      {0, 0, 0, 0xFFFFFFFFu, 0}, {1, 0, 0, 0xFFFFFFFFu, 0}, {1, 1, 0, 2, 0}, {1, 0, 0, 2, 0},
      {0, 0, 0, 2, 0},           {1, 0, 0, 2, 0},           {1, 0, 1, 2, 0}, {1, 0, 0, 2, 0},
  };
  // Where a change leaves only the level to tell configurations apart (3D and automatic volume
  // off), the control side waits until the audio thread has heard it, so a loaded machine that
  // applies changes late still sees every switch instead of racing the clock.
  // A write that lands before the watcher has armed its first notification is seen only with the
  // next one, so the same values are written again while waiting.
  const auto settledAt = [&](int expected, const Settings& settings) {
    const auto start = std::chrono::steady_clock::now();
    auto rewrite = start + std::chrono::seconds(1);
    while (observedRegime.load(std::memory_order_relaxed) != expected) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start > std::chrono::seconds(20)) return false;
      if (now > rewrite) {
        WriteSettings(settings);
        rewrite = now + std::chrono::seconds(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int changes = 0;
  DWORD bypass = 0;
  int unheardChange = 0;  // first change the audio thread never heard, 0 none
  for (int step = 0; std::chrono::steady_clock::now() < end && unheardChange == 0; ++step) {
    const Settings& settings = sequence[step % std::size(sequence)];
    WriteSettings(settings);
    if (step % 5 == 4) {
      bypass = static_cast<DWORD>(step % 2);
      WriteDword(EndpointKey(0, WIDE("FxProperties")), kBypassRequestValue.Wide(), bypass);
    }
    ++changes;
    if (settings.threeD == 0 && settings.autoVolume == 0) {
      const int expected = settings.enabled == 0 || bypass == 1 ? 2 : 1;
      if (!settledAt(expected, settings)) unheardChange = changes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  running.store(false);
  audio.join();
  WriteDword(EndpointKey(0, WIDE("FxProperties")), kBypassRequestValue.Wide(), 0);

  EXPECT_EQ(unheardChange, 0) << "a change the effect did not apply within 20 s";
  EXPECT_EQ(pt::RealtimeViolations(), 0) << "last: " << pt::LastRealtimeViolation();
  EXPECT_EQ(AllocationsAndReleases() - allocationsBefore, 0) << "allocations or frees on the audio thread";
  // From below: after the first buffer no system call (a sanitizer runtime's own are apart) and
  // no allocator call inside APOProcess.
  EXPECT_EQ(later.systemCalls, 0) << "the last one: number " << later.lastSystemCall;
  EXPECT_EQ(later.allocations, 0);
  // The stream really crossed configurations: both levels and fades between them.
  EXPECT_GT(halfLevel, 0);
  EXPECT_GT(fullLevel, 0);
  EXPECT_GT(between, 0);
  EXPECT_GE(regimeChanges, 2);
  std::printf("real-time safety: %ld buffers, %d changes, %ld regime switches, %ld fading buffers, "
              "0 allowed violations (had %ld before the run)\n",
              buffers, changes, regimeChanges, between, violationsBefore);
  std::printf("real-time safety: inside APOProcess after the first buffer (%ld buffers): %s system calls "
              "(%ld by the sanitizer runtime), %ld allocator calls, %ld minor and %ld major page faults; "
              "first buffer: %ld system calls, %ld allocator calls, %ld minor and %ld major page faults\n",
              laterBuffers, trapped ? std::to_string(later.systemCalls).c_str() : "(not trapped)",
              later.sanitizerSystemCalls, later.allocations, later.minorFaults, later.majorFaults, first.systemCalls,
              first.allocations, first.minorFaults, first.majorFaults);
  EXPECT_EQ(effect.Unlock(), S_OK);
}

}  // namespace
