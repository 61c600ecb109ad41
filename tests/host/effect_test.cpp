// The loaded effect's initialisation, its wrapping of the standard enhancements effect, and its
// real-time entry point's handling of buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "module_harness.h"
#include "platform/testing.h"

namespace pt = platform::testing;

namespace {

// The stand-in platform is shared by the module and the tests, so they can watch what the effect
// holds and make the wrapped standard effect misbehave. On Windows the module has the system to
// itself (and Wine registers no standard effect): those tests are the stand-in's.
#if !defined(_WIN32)
// What the process holds on the effect's behalf: none of it may change without a successful
// Initialize, and all of it must be returned when the effect is released.
struct Footprint {
  long realtimeBlocks;
  long threads;
  std::size_t notificationClients;
  long standardEffectsCreated;
  long standardEffectsLive;

  static Footprint Now() {
    const pt::StandardEffectCalls calls = pt::GetStandardEffectCalls();
    return {pt::LiveRealtimeBlocks(), pt::LiveThreads(), platform::devices::RegisteredNotificationClientCount(),
            calls.created, calls.live};
  }
};

// Threads are left out: an engine's watcher threads come and go on their own.
void ExpectUnchanged(const Footprint& before, const Footprint& after) {
  EXPECT_EQ(after.realtimeBlocks, before.realtimeBlocks);
  EXPECT_EQ(after.notificationClients, before.notificationClients);
  EXPECT_EQ(after.standardEffectsCreated, before.standardEffectsCreated);
  EXPECT_EQ(after.standardEffectsLive, before.standardEffectsLive);
}

void ExpectReturned(const Footprint& before, const Footprint& after) {
  EXPECT_EQ(after.realtimeBlocks, before.realtimeBlocks);
  EXPECT_EQ(after.threads, before.threads);
  EXPECT_EQ(after.notificationClients, before.notificationClients);
  EXPECT_EQ(after.standardEffectsLive, before.standardEffectsLive);
}

#endif  // !_WIN32

using InitializeTest = ModuleTest;

TEST_F(InitializeTest, BadArgumentsAreRefusedAndCreateNothing) {
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  APOInitSystemEffects init = stores.InitBlock();
  BYTE* data = reinterpret_cast<BYTE*>(&init);
  const struct {
    UINT32 size;
    BYTE* data;
    HRESULT expected;
  } cases[] = {
      {0, nullptr, E_INVALIDARG},
      {sizeof(init), nullptr, E_INVALIDARG},
      {0, data, E_POINTER},
      {sizeof(init) - 1, data, E_INVALIDARG},
      {sizeof(init) + 1, data, E_INVALIDARG},
  };
#if !defined(_WIN32)
  const Footprint before = Footprint::Now();
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.data ? " with data" : " without data"));
    EXPECT_EQ(effect.apo->Initialize(c.size, c.data), c.expected);
#if !defined(_WIN32)
    ExpectUnchanged(before, Footprint::Now());
    EXPECT_EQ(pt::LiveThreads(), before.threads);
#endif
    UINT32 channels = 0;
    EXPECT_EQ(effect.apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
  }
  // The refused calls leave the object as it was: a proper call still works.
  EXPECT_EQ(effect.Initialize(stores), S_OK);
}

#if !defined(_WIN32)
TEST_F(InitializeTest, SetsUpOnceAndReturnsEverythingOnRelease) {
  const Footprint before = Footprint::Now();
  {
    EndpointStores stores;
    Effect effect;
    ASSERT_TRUE(effect.created());
    ASSERT_EQ(effect.Initialize(stores), S_OK);
    const Footprint initialised = Footprint::Now();
    EXPECT_GT(initialised.realtimeBlocks, before.realtimeBlocks) << "the engine lives in real-time memory";
    EXPECT_GT(initialised.threads, before.threads) << "the engine's watchers run";
    EXPECT_EQ(initialised.notificationClients, before.notificationClients + 1);
    EXPECT_EQ(initialised.standardEffectsLive, before.standardEffectsLive + 1);
    EXPECT_EQ(pt::GetStandardEffectCalls().initialize, 1);

    // A second Initialize is refused and changes nothing.
    EXPECT_EQ(effect.Initialize(stores), APOERR_ALREADY_INITIALIZED);
    ExpectUnchanged(initialised, Footprint::Now());
    EXPECT_EQ(pt::GetStandardEffectCalls().initialize, 1);
  }
  ExpectReturned(before, Footprint::Now());
}

// A failing engine allocation or set-up fails Initialize; what was made is released with the
// object. An allocation that failed before the engine existed may be retried.
TEST_F(InitializeTest, RealtimeMemoryFailuresAreReportedAndCleanedUp) {
  const Footprint before = Footprint::Now();
  for (long nth : {1L, 2L, 3L}) {
    SCOPED_TRACE(testing::Message() << "real-time allocation " << nth << " fails");
    {
      EndpointStores stores;
      Effect effect;
      ASSERT_TRUE(effect.created());
      pt::FailRealtimeAllocation(nth);
      EXPECT_EQ(effect.Initialize(stores), E_OUTOFMEMORY);
      pt::FailRealtimeAllocation(0);
      if (nth == 1) {
        EXPECT_EQ(effect.Initialize(stores), S_OK) << "no engine was made, so a retry may set one up";
      } else {
        EXPECT_EQ(effect.Initialize(stores), APOERR_ALREADY_INITIALIZED);
      }
    }
    ExpectReturned(before, Footprint::Now());
  }
}

#endif  // !_WIN32

// Notifications from the device service are accepted and ignored.
TEST_F(InitializeTest, NotificationsAreAcceptedAndIgnored) {
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  Stream stream(2, 48000, 480);
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  HNSTIME before = 0;
  ASSERT_EQ(effect.apo->GetLatency(&before), S_OK);

  IMMNotificationClient* client = nullptr;
  ASSERT_EQ(effect.apo->QueryInterface(IID_IMMNotificationClient, reinterpret_cast<void**>(&client)), S_OK);
  const PROPERTYKEY key = {GUID_NULL, 6};
  EXPECT_EQ(client->OnDeviceStateChanged(nullptr, DEVICE_STATE_UNPLUGGED), S_OK);
  EXPECT_EQ(client->OnDeviceAdded(nullptr), S_OK);
  EXPECT_EQ(client->OnDeviceRemoved(WIDE("{0.0.0.00000000}.{5f1d6e2a-7c3b-4a9e-9d10-2b6c8e4f0a11}")), S_OK);
  EXPECT_EQ(client->OnDefaultDeviceChanged(eRender, eConsole, nullptr), S_OK);
  EXPECT_EQ(client->OnPropertyValueChanged(nullptr, key), S_OK);
  client->Release();

  HNSTIME after = 0;
  ASSERT_EQ(effect.apo->GetLatency(&after), S_OK);
  EXPECT_EQ(after, before);
  const std::vector<float> signal = TestSignal(960, 2);
  ExpectDelayedSignal(RunSignal(effect.rt, stream, signal, 480), signal, 2, 1.0f, kEffectLatencyFrames);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
}

TEST_F(InitializeTest, AnswersItsInterfaceTable) {
  Effect effect;
  ASSERT_TRUE(effect.created());
  IUnknown* identity = nullptr;
  ASSERT_EQ(effect.apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  IUnknown* systemEffects = nullptr;
  ASSERT_EQ(effect.apo->QueryInterface(IID_IAudioSystemEffects, reinterpret_cast<void**>(&systemEffects)), S_OK);
  EXPECT_EQ(identity, systemEffects) << "IUnknown is the first entry of the table";
  for (const IID* iid : {&IID_IMMNotificationClient, &IID_IAudioProcessingObjectRT, &IID_IAudioProcessingObject,
                         &IID_IAudioProcessingObjectConfiguration}) {
    IUnknown* other = nullptr;
    ASSERT_EQ(systemEffects->QueryInterface(*iid, reinterpret_cast<void**>(&other)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity) << "every interface leads to one identity";
    back->Release();
    other->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(effect.apo->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(effect.apo->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(effect.apo->Reset(), S_OK);
  systemEffects->Release();
  identity->Release();
}

// ---- Processing ------------------------------------------------------------------------------

// The effect as Wine has it: no standard effect is registered, so it goes on alone (no copy back,
// no wrapped latency). The engine is bypassed, as ModuleTest's endpoint lets it process nothing.
void ExpectTheEffectRunsAlone() {
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  Stream stream(2, 48000, 480);
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  HNSTIME latency = 0;
  ASSERT_EQ(effect.apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 13333);

  const std::vector<float> signal = TestSignal(1440, 2);
  std::vector<float> inputAfter;
  const std::vector<float> output = RunSignal(effect.rt, stream, signal, 480, &inputAfter);
  ExpectDelayedSignal(output, signal, 2, 1.0f, kEffectLatencyFrames);
  ExpectDelayedSignal(inputAfter, signal, 2, 1.0f, 0);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
}

#if defined(_WIN32)
TEST_F(ModuleTest, WithoutTheStandardEffectTheEffectRunsAlone) { ExpectTheEffectRunsAlone(); }
#else

// The emulated endpoint carries no speaker-mode value, so the engine starts bypassed: every
// channel comes out 64 frames late and otherwise unchanged. That makes what the engine received
// visible in its output.
class ProcessingTest : public EffectStreamTest {
 protected:
  void Start(const pt::StandardEffectBehaviour& behaviour, bool inPlace = false) {
    pt::SetStandardEffectBehaviour(behaviour);
    ASSERT_NO_FATAL_FAILURE(CreateEffect());
    LockStream(kChannels, 48000, kBufferFrames, inPlace);
  }

  static constexpr WORD kChannels = 2;
  static constexpr UINT32 kBufferFrames = 480;
};

pt::StandardEffectBehaviour HalfGain() {
  pt::StandardEffectBehaviour behaviour;
  behaviour.gain = 0.5f;
  return behaviour;
}

TEST_F(ProcessingTest, EngineReceivesWhatTheWrappedEffectWrote) {
  Start(HalfGain());
  const std::vector<float> signal = TestSignal(4 * kBufferFrames, kChannels);
  std::vector<float> inputAfter;
  const std::vector<float> output = RunSignal(effect->rt, *stream, signal, kBufferFrames, &inputAfter);
  ExpectDelayedSignal(output, signal, kChannels, 0.5f, kEffectLatencyFrames);
  // The wrapped effect's output was copied back into the input buffer.
  ExpectDelayedSignal(inputAfter, signal, kChannels, 0.5f, 0);
  EXPECT_EQ(pt::GetStandardEffectCalls().process, 4);
}

TEST_F(ProcessingTest, OneBufferInPlace) {
  Start(HalfGain(), /*inPlace=*/true);
  const std::vector<float> signal = TestSignal(4 * kBufferFrames, kChannels);
  ExpectDelayedSignal(RunSignal(effect->rt, *stream, signal, kBufferFrames), signal, kChannels, 0.5f,
                      kEffectLatencyFrames);
}

TEST_F(ProcessingTest, OutputFrameCountAndFlagsAreTheInputs) {
  pt::StandardEffectBehaviour behaviour;
  behaviour.scribbleOutputProperties = true;
  Start(behaviour);
  stream->outputProperty.u32ValidFrameCount = 0;
  stream->Process(effect->rt, 300);
  EXPECT_EQ(stream->outputProperty.u32ValidFrameCount, 300u);
  EXPECT_EQ(stream->outputProperty.u32BufferFlags, BUFFER_VALID);
}

TEST_F(ProcessingTest, SilentBufferOnlyPassesCountAndFlag) {
  Start(HalfGain());
  std::fill(stream->outputBuffer.begin(), stream->outputBuffer.end(), 7.0f);
  std::fill(stream->inputBuffer.begin(), stream->inputBuffer.end(), 0.25f);
  stream->outputProperty.u32ValidFrameCount = 1;
  stream->outputProperty.u32BufferFlags = BUFFER_VALID;
  stream->Process(effect->rt, 200, BUFFER_SILENT);
  EXPECT_EQ(stream->outputProperty.u32ValidFrameCount, 200u);
  EXPECT_EQ(stream->outputProperty.u32BufferFlags, BUFFER_SILENT);
  EXPECT_TRUE(std::all_of(stream->outputBuffer.begin(), stream->outputBuffer.end(), [](float v) { return v == 7.0f; }));
  EXPECT_TRUE(std::all_of(stream->inputBuffer.begin(), stream->inputBuffer.end(), [](float v) { return v == 0.25f; }));
  EXPECT_EQ(pt::GetStandardEffectCalls().process, 0) << "the wrapped effect does not see a silent buffer";
}

TEST_F(ProcessingTest, InvalidBufferLeavesTheOutputConnectionAlone) {
  Start(HalfGain());
  std::fill(stream->outputBuffer.begin(), stream->outputBuffer.end(), 7.0f);
  // 3 is no flag the engine defines.
  for (UINT32 flags : {static_cast<UINT32>(BUFFER_INVALID), 3u}) {
    stream->outputProperty.u32ValidFrameCount = 12345;
    stream->outputProperty.u32BufferFlags = BUFFER_SILENT;
    stream->Process(effect->rt, 200, static_cast<APO_BUFFER_FLAGS>(flags));
    EXPECT_EQ(stream->outputProperty.u32ValidFrameCount, 12345u);
    EXPECT_EQ(stream->outputProperty.u32BufferFlags, BUFFER_SILENT);
  }
  EXPECT_TRUE(std::all_of(stream->outputBuffer.begin(), stream->outputBuffer.end(), [](float v) { return v == 7.0f; }));
  EXPECT_EQ(pt::GetStandardEffectCalls().process, 0);
}

// ---- The wrapped effect failing ----------------------------------------------------------------

struct WrappedFailure {
  const char* name;
  pt::StandardEffectBehaviour behaviour;
};

void PrintTo(const WrappedFailure& c, std::ostream* os) { *os << c.name; }

std::vector<WrappedFailure> WrappedFailures() {
  std::vector<WrappedFailure> failures;
  pt::StandardEffectBehaviour behaviour = HalfGain();
  behaviour.latency = 5000;
  behaviour.registered = false;
  failures.push_back({"NotCreated", behaviour});
  behaviour.registered = true;
  behaviour.initializeResult = E_FAIL;
  failures.push_back({"InitializeFails", behaviour});
  behaviour.initializeResult = S_OK;
  behaviour.lockResult = APOERR_FORMAT_NOT_SUPPORTED;
  failures.push_back({"LockFails", behaviour});
  return failures;
}

class WrappedFailureTest : public ModuleTest, public ::testing::WithParamInterface<WrappedFailure> {};

// The effect goes on alone: no copy back, no wrapped latency, no wrapped effect kept.
TEST_P(WrappedFailureTest, EffectRunsAlone) {
  pt::SetStandardEffectBehaviour(GetParam().behaviour);
  ExpectTheEffectRunsAlone();
  EXPECT_EQ(pt::GetStandardEffectCalls().live, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WrappedFailureTest, ::testing::ValuesIn(WrappedFailures()),
                         [](const ::testing::TestParamInfo<WrappedFailure>& info) { return info.param.name; });

// An unlock failure drops the wrapped effect for good; the next stream runs without it.
TEST_F(ModuleTest, WrappedUnlockFailureDropsTheWrappedEffect) {
  pt::StandardEffectBehaviour behaviour = HalfGain();
  behaviour.latency = 5000;
  behaviour.unlockResult = E_FAIL;
  pt::SetStandardEffectBehaviour(behaviour);
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  Stream stream(2, 48000, 480);
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  HNSTIME latency = 0;
  ASSERT_EQ(effect.apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 13333 + 5000);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
  EXPECT_EQ(pt::GetStandardEffectCalls().live, 0);

  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  ASSERT_EQ(effect.apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 13333);
  const std::vector<float> signal = TestSignal(960, 2);
  ExpectDelayedSignal(RunSignal(effect.rt, stream, signal, 480), signal, 2, 1.0f, kEffectLatencyFrames);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
}

#endif  // _WIN32

}  // namespace
