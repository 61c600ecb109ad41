// Failures underneath the effect: every real-time allocation of Initialize failing in turn, the
// wrapped standard effect failing at each step, registries that are missing, mistyped or
// rewritten while audio flows, and kernel objects of the watchers that cannot be created. In every
// case the effect reports the failure or carries on, processes finite audio, and leaves no block,
// thread or object behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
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

class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine(1);
    baselineBlocks = pt::LiveRealtimeBlocks();
    baselineThreads = pt::LiveThreads();
  }
  void TearDown() override {
    pt::FailRealtimeAllocation(0);
    pt::FailThreadCreation(0);
    pt::FailEventCreation(0);
    pt::FailMutexCreation(0);
    ExpectNothingLeft();
  }
  // Threads end inside Release; nothing may be left after it returns.
  void ExpectNothingLeft() {
    EXPECT_EQ(pt::LiveRealtimeBlocks(), baselineBlocks) << "real-time blocks outlived the effect";
    EXPECT_EQ(pt::LiveThreads(), baselineThreads) << "watcher threads outlived the effect";
    EXPECT_EQ(pt::GetStandardEffectCalls().live, 0) << "the wrapped effect outlived the effect";
    EXPECT_TRUE(ModuleCanUnload());
  }

  long baselineBlocks = 0;
  long baselineThreads = 0;
};

// Runs `buffers` buffers through a started stream; every sample finite, every buffer passed on.
std::vector<float> RunBuffers(EffectStream& effect, int buffers, std::uint32_t seed = 7) {
  SignalSource source(seed);
  std::vector<float> input(std::size_t{kFrames} * effect.channels);
  std::vector<float> output(input.size());
  std::vector<float> all;
  for (int b = 0; b < buffers; ++b) {
    source.Fill(input.data(), input.size());
    EXPECT_EQ(effect.Process(input.data(), output.data(), kFrames), kFrames);
    for (float sample : output) {
      if (!std::isfinite(sample)) {
        ADD_FAILURE() << "non-finite sample in buffer " << b;
        return all;
      }
    }
    all.insert(all.end(), output.begin(), output.end());
  }
  return all;
}

long InitializeAllocations() {
  EndpointStores stores(0);
  EffectStream effect;
  EXPECT_EQ(effect.Create(), S_OK);
  const long before = pt::RealtimeAllocationCount();
  EXPECT_EQ(effect.Initialize(stores), S_OK);
  return pt::RealtimeAllocationCount() - before;
}

TEST_F(FaultInjectionTest, EveryRealtimeAllocationOfInitializeFailingInTurn) {
  InitializeAllocations();  // process-wide first-use work happens once, outside the count
  const long allocations = InitializeAllocations();
  ASSERT_GT(allocations, 0);
  ASSERT_EQ(pt::LiveRealtimeBlocks(), baselineBlocks);
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
    {
      EndpointStores stores(0);
      EffectStream effect;
      ASSERT_EQ(effect.Create(), S_OK);
      pt::FailRealtimeAllocation(n);
      const HRESULT hr = effect.Initialize(stores);
      pt::FailRealtimeAllocation(0);
      EXPECT_EQ(hr, E_OUTOFMEMORY);
      // The failed object stays usable for what the audio engine does next: release it.
    }
    ExpectNothingLeft();
  }
  // The same object after a failed Initialize: the audio engine may try again with a new one,
  // and that one works.
  EndpointStores stores(0);
  EffectStream effect;
  ASSERT_EQ(effect.Start(stores, kChannels, kRate, kFrames, false), S_OK);
  RunBuffers(effect, 20);
  RecordProperty("initialize_allocations_failed", static_cast<int>(allocations));
  std::printf("fault injection: %ld real-time allocations of Initialize failed in turn\n", allocations);
}

struct WrappedFailure {
  const char* name;
  std::function<void(pt::StandardEffectBehaviour&)> apply;
};

// The wrapped effect doubles the signal when it runs, so whether it still runs shows in the output.
TEST_F(FaultInjectionTest, WrappedEffectFailingAtEachStepIsDropped) {
  auto run = [&](const std::function<void(pt::StandardEffectBehaviour&)>& apply, bool relock) {
    pt::StandardEffectBehaviour behaviour;
    behaviour.gain = 2.0f;
    apply(behaviour);
    pt::SetStandardEffectBehaviour(behaviour);
    EndpointStores stores(0);
    EffectStream effect;
    EXPECT_EQ(effect.Start(stores, kChannels, kRate, kFrames, false), S_OK);
    if (relock) {
      // An unlock failure drops the wrapped effect for the next stream of the same object.
      EXPECT_EQ(effect.Unlock(), S_OK);
      EXPECT_EQ(effect.Lock(kChannels, kRate, kFrames, false), S_OK);
    }
    std::vector<float> output = RunBuffers(effect, 40);
    EXPECT_EQ(effect.Unlock(), S_OK);
    effect.Release();
    pt::ResetStandardEffect();
    return output;
  };
  const std::vector<float> alone = run([](pt::StandardEffectBehaviour& b) { b.registered = false; }, false);
  const std::vector<float> wrapped = run([](pt::StandardEffectBehaviour&) {}, false);
  ASSERT_EQ(alone.size(), wrapped.size());
  ASSERT_NE(alone, wrapped) << "the wrapped effect's gain must show, or this test shows nothing";

  const WrappedFailure failures[] = {
      {"creation", [](pt::StandardEffectBehaviour& b) { b.registered = false; }},
      {"Initialize", [](pt::StandardEffectBehaviour& b) { b.initializeResult = E_FAIL; }},
      {"LockForProcess", [](pt::StandardEffectBehaviour& b) { b.lockResult = E_OUTOFMEMORY; }},
      {"UnlockForProcess", [](pt::StandardEffectBehaviour& b) { b.unlockResult = E_FAIL; }},
  };
  for (const WrappedFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const bool relock = std::string(failure.name) == "UnlockForProcess";
    EXPECT_EQ(run(failure.apply, relock), alone);
    ExpectNothingLeft();
  }
}

struct RegistryCase {
  const char* name;
  std::function<void()> prepare;
};

TEST_F(FaultInjectionTest, MissingAndMistypedRegistryValuesAreSurvived) {
  const WideString fx = EndpointKey(0, WIDE("FxProperties"));
  const WideString properties = EndpointKey(0, WIDE("Properties"));
  const WideString endpointGuidValue = WIDE("{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4");
  const RegistryCase cases[] = {
      {"no settings key", [] {}},
      {"settings of the wrong types",
       [] {
         WriteString(kSettingsKeyPath.Wide(), WIDE("TarvokEnabled"), WIDE("0"));
         WriteBinary(kSettingsKeyPath.Wide(), WIDE("Tarvok3dEnabled"), {1, 0, 0, 0, 0, 0, 0, 0});
         WriteBinary(kSettingsKeyPath.Wide(), WIDE("TarvokAutoVolumeEnabled"), {});
         WriteString(kSettingsKeyPath.Wide(), WIDE("3DSoundTarget"), WIDE("3"));
       }},
      {"settings out of range",
       [] {
         WriteSettings({7, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, 9});
       }},
      {"preset of the wrong type, endpoint preset present",
       [&] {
         WriteDword(kPresetsKeyPath.Wide(), WIDE("Default"), 5);
         WriteBinary(fx, kEndpointPresetValue.Wide(), MakePreset(0.5, 0, 0.0, 0.0));
       }},
      {"empty preset", [] { WriteDefaultPreset({}); }},
      {"truncated preset",
       [] {
         std::vector<BYTE> preset = MakePreset(1.0, 3, 6.0, -3.0);
         preset.resize(preset.size() - 100);
         WriteDefaultPreset(preset);
       }},
      {"garbage preset", [] { WriteDefaultPreset(std::vector<BYTE>(5000, 0xA5)); }},
      {"endpoint preset of the wrong type", [&] { WriteString(fx, kEndpointPresetValue.Wide(), WIDE("tknp")); }},
      {"endpoint values of the wrong types",
       [&] {
         WriteString(fx, kSpeakerModeValue.Wide(), WIDE("1"));
         WriteBinary(fx, kBypassRequestValue.Wide(), {1, 0, 0, 0, 0, 0, 0, 0, 0});
       }},
      {"no effect property key", [&] { DeleteKeyTree(fx); }},
      {"no endpoint GUID", [&] { DeleteValue(properties, endpointGuidValue.c_str()); }},
      {"endpoint GUID of the wrong type", [&] { WriteDword(properties, endpointGuidValue.c_str(), 1); }},
      {"endpoint GUID of no device",
       [&] { WriteString(properties, endpointGuidValue.c_str(), WIDE("{not-a-device}")); }},
  };
  for (const RegistryCase& registryCase : cases) {
    SCOPED_TRACE(registryCase.name);
    ResetMachine(1);
    registryCase.prepare();
    {
      EndpointStores stores(0);
      EffectStream effect;
      ASSERT_EQ(effect.Create(), S_OK);
      // Without the effect property key the store cannot be made; the effect then gets none.
      EXPECT_EQ(effect.Initialize(stores), S_OK);
      ASSERT_EQ(effect.Lock(kChannels, kRate, kFrames, false), S_OK);
      RunBuffers(effect, 30);
      EXPECT_EQ(effect.Unlock(), S_OK);
    }
    ExpectNothingLeft();
  }
}

// While audio flows, everything the effect watches is deleted, mistyped, recreated and finally
// wiped with the whole registry; each step gets time for the watchers to react.
TEST_F(FaultInjectionTest, RegistryRewrittenWhileAudioFlows) {
  WriteSettings({});
  WriteDefaultPreset(MakePreset(0.8, 0, 0.0, 0.0));
  const WideString fx = EndpointKey(0, WIDE("FxProperties"));
  const std::vector<std::function<void()>> steps = {
      [] { WriteSettings({1, 0, 0, 2, 0}); },
      [] { DeleteKeyTree(kSettingsKeyPath.Wide()); },
      [] { WriteString(kSettingsKeyPath.Wide(), WIDE("TarvokEnabled"), WIDE("1")); },
      [] { WriteBinary(kSettingsKeyPath.Wide(), WIDE("3DSoundTarget"), {9, 9, 9, 9, 9, 9}); },
      [] { WriteSettings({1, 1, 1, 4, 1}); },
      [&] { WriteString(fx, kSpeakerModeValue.Wide(), WIDE("yes")); },
      [&] { WriteDword(fx, kBypassRequestValue.Wide(), 1); },
      [&] { DeleteValue(fx, kBypassRequestValue.Wide()); },
      [&] { DeleteKeyTree(fx); },
      [&] { WriteDword(fx, kSpeakerModeValue.Wide(), 1); },
      [] { DeleteKeyTree(kPresetsKeyPath.Wide()); },
      [] { DeleteKeyTree(WIDE("SOFTWARE\\Mirelund")); },
      [] { platform::registry::Reset(); },
  };
  {
    EndpointStores stores(0);
    EffectStream effect;
    ASSERT_EQ(effect.Start(stores, kChannels, kRate, kFrames, true), S_OK);
    for (std::size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      steps[s]();
      // Past one quiet period of the watchers, with audio flowing throughout.
      for (int i = 0; i < 5; ++i) {
        RunBuffers(effect, 5, static_cast<std::uint32_t>(s * 10 + i));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    }
    EXPECT_EQ(effect.Unlock(), S_OK);
  }
  ExpectNothingLeft();
  RecordProperty("midstream_rewrites", static_cast<int>(steps.size()));
}

enum class KernelObject { thread, event, mutex };

struct KernelCase {
  KernelObject kind;
  long count;  // creations of this kind that Initialize makes
};

// Watcher threads and events that cannot be created leave the effect running without that
// watcher; a mutex of the engine that cannot be created fails Initialize with its error.
TEST_F(FaultInjectionTest, KernelObjectCreationFailingInTurn) {
  WriteSettings({});  // the settings watcher's threads end at once when its key is missing
  const long threadsBefore = pt::LiveThreads();
  {
    EndpointStores stores(0);
    EffectStream effect;
    ASSERT_EQ(effect.Start(stores, kChannels, kRate, kFrames, false), S_OK);
    // Two watchers with a notify and an apply thread each.
    ASSERT_EQ(pt::LiveThreads() - threadsBefore, 4);
  }
  const KernelCase cases[] = {{KernelObject::thread, 4}, {KernelObject::event, 8}, {KernelObject::mutex, 1}};
  int injected = 0;
  for (const KernelCase& kernelCase : cases) {
    for (long n = 1; n <= kernelCase.count; ++n) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kernelCase.kind)) + " creation " + std::to_string(n));
      {
        EndpointStores stores(0);
        EffectStream effect;
        ASSERT_EQ(effect.Create(), S_OK);
        switch (kernelCase.kind) {
          case KernelObject::thread: pt::FailThreadCreation(n); break;
          case KernelObject::event: pt::FailEventCreation(n); break;
          case KernelObject::mutex: pt::FailMutexCreation(n); break;
        }
        const HRESULT hr = effect.Initialize(stores);
        pt::FailThreadCreation(0);
        pt::FailEventCreation(0);
        pt::FailMutexCreation(0);
        ++injected;
        if (kernelCase.kind == KernelObject::mutex) {
          EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
        } else {
          ASSERT_EQ(hr, S_OK);
          EXPECT_LT(pt::LiveThreads() - threadsBefore, 4) << "the failed creation did not happen";
          ASSERT_EQ(effect.Lock(kChannels, kRate, kFrames, false), S_OK);
          WriteSettings({1, 0, 0, 1, 0});  // a watcher that runs must survive the other's absence
          RunBuffers(effect, 20);
          EXPECT_EQ(effect.Unlock(), S_OK);
        }
      }
      ExpectNothingLeft();
    }
  }
  RecordProperty("kernel_object_failures", injected);
  std::printf("fault injection: %d kernel-object creations failed in turn\n", injected);
}

}  // namespace
