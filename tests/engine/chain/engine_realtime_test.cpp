// The real-time path takes no lock, allocates nothing and makes no forbidden system call: every
// allocation made on the thread that runs Process is counted (tests/support: replaced operator
// new/delete, and the C allocator wrapped at link time), and the platform's real-time watch
// counts every forbidden platform call, across buffers that include slot switches and fades.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/allocation_counter.h"


namespace {

using namespace engine_test;
namespace pt = platform::testing;
using test_support::AllocationsCounted;
using test_support::CountThisThread;
using test_support::ReleasesCounted;

TEST(EngineRealtimeTest, CountingHooksSeeAllocationsOnTheCountedThread) {
  // The hooks themselves work: an allocation on a counted thread is seen.
  const long before = AllocationsCounted();
  std::thread([] {
    CountThisThread(true);
    // Kept through volatile pointers, so that the compiler cannot leave the allocations out.
    void* volatile block = ::operator new(64);
    void* volatile raw = std::malloc(32);
    std::free(raw);
    ::operator delete(block);
    CountThisThread(false);
  }).join();
  EXPECT_EQ(AllocationsCounted() - before, 2);
}

TEST(EngineRealtimeTest, ProcessAllocatesNothingAndMakesNoForbiddenCall) {
  platform::registry::Reset();
  WriteSettings({{WIDE("TarvokEnabled"), 1},
                 {WIDE("Tarvok3dEnabled"), 1},
                 {WIDE("TarvokAutoVolumeEnabled"), 1},
                 {WIDE("3DSoundTarget"), 1}});
  FakeHost host;
  host.preset = MakePreset({{48000, Taps({{0, 0.5}, {3, 0.2}})}}, {{48000, Taps({{0, 0.4}})}});
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  constexpr UINT32 kFrames = 480;
  LockStream(*engine, host, 2, kFrames);

  const long allocationsBefore = AllocationsCounted();
  const long releasesBefore = ReleasesCounted();
  pt::ResetRealtimeViolations();
  std::atomic<bool> stop{false};
  std::atomic<long> buffers{0};
  std::atomic<long> switchesSeen{0};
  std::atomic<long> fadingBuffers{0};
  std::atomic<long> nonFinite{0};
  std::atomic<bool> poisonPhase{false};
  std::thread audio([&] {
    // Everything the loop needs is made before the watch begins.
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    int lastIndex = engine->CurrentSlotIndex();
    pt::BeginRealtimeWatch();
    CountThisThread(true);
    for (long n = 0; !stop.load(); ++n) {
      for (UINT32 i = 0; i < in.size(); ++i) in[i] = 0.3f * static_cast<float>((i * 7919u + n) % 17) / 17.0f;
      // In the last phase, now and then a NaN or an overflowing burst: the recovery takes no
      // forbidden step either, also when it ends a fade.
      if (poisonPhase.load() && n % 3 == 0) in[7] = std::numeric_limits<float>::quiet_NaN();
      if (poisonPhase.load() && n % 5 == 1) std::fill(in.begin() + 100, in.begin() + 300, 3e38f);
      const bool inPlace = (n % 2) == 0;
      if (inPlace) std::copy(in.begin(), in.end(), out.begin());
      engine->Process(out.data(), inPlace ? out.data() : in.data(), 2, kFrames);
      for (const float v : out) nonFinite.fetch_add(std::isfinite(v) ? 0 : 1, std::memory_order_relaxed);
      const int index = engine->CurrentSlotIndex();
      if (index != lastIndex) switchesSeen.fetch_add(1);
      lastIndex = index;
      if (engine->FadeCounter(index) < PresetSlot::kFadeEnd) fadingBuffers.fetch_add(1);
      buffers.fetch_add(1);
    }
    CountThisThread(false);
    pt::EndRealtimeWatch();
  });

  auto waitFor = [&](auto condition) {
    while (!condition()) std::this_thread::yield();
  };
  waitFor([&] { return buffers.load() >= 10; });
  ReportBypassRequest(*engine, true);    // switch to a bypass slot and fade
  waitFor([&] { return switchesSeen.load() >= 1 && fadingBuffers.load() >= 17; });
  ReportBypassRequest(*engine, false);   // back to a filtered slot, waiting for the fade first
  engine->OnSoundTargetChanged();        // and once more, right behind it
  waitFor([&] { return switchesSeen.load() >= 3; });
  const long afterSwitches = buffers.load();
  waitFor([&] { return buffers.load() >= afterSwitches + 20; });
  poisonPhase.store(true);
  ReportBypassRequest(*engine, true);  // a fade that poisoned input cuts short
  const long afterPoison = buffers.load();
  waitFor([&] { return buffers.load() >= afterPoison + 30; });
  stop.store(true);
  audio.join();

  EXPECT_GE(switchesSeen.load(), 3);
  EXPECT_GE(fadingBuffers.load(), 3 * 17);
  EXPECT_EQ(AllocationsCounted() - allocationsBefore, 0);
  EXPECT_EQ(ReleasesCounted() - releasesBefore, 0);
  EXPECT_EQ(pt::RealtimeViolations(), 0) << pt::LastRealtimeViolation();
  EXPECT_EQ(nonFinite.load(), 0);
}

}  // namespace
