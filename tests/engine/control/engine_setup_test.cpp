// Bringing the engine up and down: the settled state after Setup, the first endpoint report,
// every failure Setup can meet, the order of teardown, and several engines in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/testing.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;
namespace pt = platform::testing;

class EngineSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    WriteLinearSettings();
    host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}});
  }
  void TearDown() override {
    pt::FailRealtimeAllocation(0);
#if !defined(_WIN32)
    pt::FailMutexCreation(0);
#endif
  }

  FakeHost host;
};

TEST_F(EngineSetupTest, BothSlotsAreSettledAfterSetup) {
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  EXPECT_EQ(engine->FadeCounter(0), PresetSlot::kFadeEnd);
  EXPECT_EQ(engine->FadeCounter(1), PresetSlot::kFadeEnd);
  EXPECT_TRUE(engine->Slot(engine->CurrentSlotIndex())->convolutionActive);
  EXPECT_EQ(engine->GetLatencyFrames(), 64);
}

#if !defined(_WIN32)  // needs emulated endpoints
TEST_F(EngineSetupTest, FirstEndpointReportDecidesTheBypass) {
  struct Case {
    int64_t speakerMode;  // -1: absent
    DWORD disableMonitoring;
    bool bypassed;
  };
  for (const Case& c : {Case{-1, 0, true}, Case{2, 0, true}, Case{1, 0, false}, Case{-1, 1, false}}) {
    SCOPED_TRACE(testing::Message() << "speaker mode " << c.speakerMode << ", monitoring off "
                                    << c.disableMonitoring);
    platform::registry::Reset();
    WriteLinearSettings();
    WriteSettings({{WIDE("DisableSpeakerModeMonitoring"), c.disableMonitoring}});
    AddEndpoint(c.speakerMode, 0);
    EngineHolder engine(&host);
    ASSERT_EQ(engine->Setup(DeviceId()), S_OK);
    EXPECT_EQ(engine->SpeakerModeOk(), !c.bypassed);
    EXPECT_EQ(engine->IsBypassed(), c.bypassed);
    EXPECT_EQ(engine->Slot(engine->CurrentSlotIndex())->convolutionActive, !c.bypassed);
  }
}
#endif

// Each failure is returned as the allocator's own HRESULT, which the test makes one that no
// other path could produce.
TEST_F(EngineSetupTest, EveryRealtimeAllocationFailureIsReturnedAndNothingLeaks) {
  const HRESULT allocatorError = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
  const long liveBefore = pt::LiveRealtimeBlocks();
#if !defined(_WIN32)
  const long threadsBefore = pt::LiveThreads();
#endif
  long allocations = 0;
  {
    EngineHolder engine(&host);
    const long before = pt::RealtimeAllocationCount();
    ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
    allocations = pt::RealtimeAllocationCount() - before;
  }
  ASSERT_GT(allocations, 8);  // slots, 16 delay lines, two crossfeeds, convolvers and their parts
  ASSERT_EQ(pt::LiveRealtimeBlocks(), liveBefore);
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << allocations);
    {
      EngineHolder engine(&host);
      pt::FailRealtimeAllocation(n, allocatorError);
      EXPECT_EQ(engine->Setup(WIDE("")), allocatorError);
      pt::FailRealtimeAllocation(0);
#if !defined(_WIN32)
      // Failing before the watchers exist, Setup started no thread.
      EXPECT_EQ(pt::LiveThreads(), threadsBefore);
#endif
    }
    EXPECT_EQ(pt::LiveRealtimeBlocks(), liveBefore);
  }
}

#if !defined(_WIN32)  // the stand-in's fault injection
TEST_F(EngineSetupTest, MutexCreationFailureReturnsTheLastErrorAndSetsNothingUp) {
  EngineHolder engine(&host);
  const long allocations = pt::RealtimeAllocationCount();
  const long threads = pt::LiveThreads();
  pt::FailMutexCreation(1);  // the engine makes one mutex, before anything else
  EXPECT_EQ(engine->Setup(WIDE("")), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  pt::FailMutexCreation(0);
  EXPECT_EQ(pt::RealtimeAllocationCount(), allocations);
  EXPECT_EQ(pt::LiveThreads(), threads);
  EXPECT_EQ(engine->Slot(0), nullptr);
  EXPECT_EQ(engine->Settings(), nullptr);
  // A later Setup makes the mutex and everything else.
  EXPECT_EQ(engine->Setup(WIDE("")), S_OK);
  EXPECT_NE(engine->Slot(0), nullptr);
}
#endif

// A probe that lets builds go on only when the test allows it, so that a slot build can be held
// inside the settings watcher's apply thread.
class GatedProbe final : public BuildProbe {
 public:
  void BeforeFilters(const BuildRequest&) override {
    if (gated.load()) {
      entered.store(true);
      while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> gated{false};    // builds wait for `open`
  std::atomic<bool> entered{false};  // a gated build has begun
  std::atomic<bool> open{false};     // lets gated builds go on
};

TEST_F(EngineSetupTest, TeardownWaitsForTheWatcherThreadsBeforeReleasing) {
  GatedProbe gate;  // outlives the engine
#if !defined(_WIN32)
  const long threadsBefore = pt::LiveThreads();
#endif
  auto engine = std::make_unique<EngineHolder>(&host);
  (*engine)->SetBuildProbe(&gate);
  ASSERT_EQ((*engine)->Setup(WIDE("")), S_OK);
#if !defined(_WIN32)
  ASSERT_GT(pt::LiveThreads(), threadsBefore);
#endif

  gate.gated.store(true);
  // A new target always rebuilds, on the watcher's apply thread. Rewritten until seen: a change
  // made before the watcher's thread has armed its notification is not reported.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (DWORD target = 0; !gate.entered.load() && std::chrono::steady_clock::now() < deadline;
       target = (target + 1) % 5) {
    WriteSettings({{WIDE("3DSoundTarget"), target}});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the quiet period
  }
  ASSERT_TRUE(gate.entered.load());

  std::atomic<bool> destroyed{false};
  std::thread teardown([&] {
    engine->Destroy();
    destroyed.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The build still runs on the apply thread: the destructor must be waiting for it.
  EXPECT_FALSE(destroyed.load());
  gate.open.store(true);
  teardown.join();
  EXPECT_TRUE(destroyed.load());
#if !defined(_WIN32)
  EXPECT_EQ(pt::LiveThreads(), threadsBefore);
#endif
}

TEST_F(EngineSetupTest, SeveralEnginesLiveInOneProcess) {
  // With 3D on, a pure delay comes back from the synthesis as an impulse at tap 0.
  WriteSettings({{WIDE("Tarvok3dEnabled"), 1}});
  host.preset = MakePreset({{48000, Taps({{100, 0.5}})}}, {{48000, Taps({{100, 0.5}})}});
  auto peakFrame = [](ProcessingEngine& engine) {
    const std::vector<float> out = RunBuffer(
        engine, Interleaved(1, 256, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 1);
    return static_cast<int>(std::max_element(out.begin(), out.end()) - out.begin());
  };
  auto first = std::make_unique<EngineHolder>(&host);
  EngineHolder second(&host);
  ASSERT_EQ((*first)->Setup(WIDE("")), S_OK);
  ASSERT_EQ(second->Setup(WIDE("")), S_OK);
  EXPECT_EQ(peakFrame(**first), kLatency);
  EXPECT_EQ(peakFrame(*second), kLatency);

  first.reset();
  second->OnSoundTargetChanged();  // a new build, after the first engine has gone
  Settle(*second, 1);
  EXPECT_EQ(peakFrame(*second), kLatency);
}

TEST_F(EngineSetupTest, DenormalModeIsSetByConstructionAndRestoredByTeardown) {
  unsigned int word = 0;
  ASSERT_EQ(_controlfp_s(&word, _DN_SAVE, _MCW_DN), 0);
  {
    EngineHolder engine(&host);
    _controlfp_s(&word, 0, 0);
    EXPECT_EQ(word & _MCW_DN, _DN_FLUSH);
  }
  _controlfp_s(&word, 0, 0);
  EXPECT_EQ(word & _MCW_DN, _DN_SAVE);
}

}  // namespace
