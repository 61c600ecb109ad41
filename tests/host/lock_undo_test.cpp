// A lock that fails after the wrapped standard effect was locked is undone as a whole: the
// wrapped effect is unlocked again, so the next lock keeps it. The engine's lock step is made to
// fail by the scripted engine this program links in place of the real one.
#include <gtest/gtest.h>

#include <vector>

#include "apo/host/tarvokqx_apo_gfx.h"
#include "audio_engine/effect_instance.h"
#include "platform/testing.h"
#include "test_media_type.h"
#include "tests/host/scripted_engine.h"

namespace pt = platform::testing;

namespace {

constexpr const WCHAR* kEndpointGuid = WIDE("{0c2f4a8e-3b1d-4e6f-9a7c-5d8e1f2a3b4c}");

// This fixture creates the effect straight from its class instead of through the module's exports,
// and holds three interface references to the one object.
class LockUndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resets come first so that nothing from an earlier run counts, and the endpoint is added
    // before its stores are opened.
    platform::registry::Reset();
    pt::ResetStandardEffect();
    pt::StandardEffectBehaviour behaviour;
    behaviour.gain = 0.5f;  // makes the wrapped effect's part visible in the output
    pt::SetStandardEffectBehaviour(behaviour);
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpointGuid));
    ASSERT_EQ(stores.Open(kEndpointGuid), S_OK);
    void* object = nullptr;
    ASSERT_EQ(CTARVOKQXAPOGFX::CreateInstance(nullptr, IID_IAudioProcessingObject, &object), S_OK);
    apo = static_cast<IAudioProcessingObject*>(object);
    ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config)), S_OK);
    ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
    ASSERT_EQ(stores.InitializeEffect(apo), S_OK);
  }
  void TearDown() override {
    // SetUp stops at its first failed ASSERT and TearDown still runs, so some of these pointers
    // may be null. The live count is read after the last release, when the effect must have let go
    // of the wrapped one, and before the reset that follows.
    if (rt != nullptr) rt->Release();
    if (config != nullptr) config->Release();
    if (apo != nullptr) apo->Release();
    EXPECT_EQ(pt::GetStandardEffectCalls().live, 0);
    pt::ResetStandardEffect();
  }

  HRESULT Lock() {
    APO_CONNECTION_DESCRIPTOR* inputs[1] = {&input};
    APO_CONNECTION_DESCRIPTOR* outputs[1] = {&output};
    return config->LockForProcess(1, inputs, 1, outputs);
  }

  // One buffer of 0.25 on every sample; returns the first output sample.
  float ProcessOne() {
    std::fill(inputSamples.begin(), inputSamples.end(), 0.25f);
    APO_CONNECTION_PROPERTY in{reinterpret_cast<UINT_PTR>(inputSamples.data()), kFrames, BUFFER_VALID,
                               APO_CONNECTION_PROPERTY_SIGNATURE};
    // The output starts with no frames and marked invalid, as a buffer that nothing has written
    // yet.
    APO_CONNECTION_PROPERTY out{reinterpret_cast<UINT_PTR>(outputSamples.data()), 0, BUFFER_INVALID,
                                APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY* ins[1] = {&in};
    APO_CONNECTION_PROPERTY* outs[1] = {&out};
    rt->APOProcess(1, ins, 1, outs);
    return outputSamples[0];
  }

  static constexpr UINT32 kFrames = 64;
  tarvok::EndpointStores stores;
  IAudioProcessingObject* apo = nullptr;
  IAudioProcessingObjectConfiguration* config = nullptr;
  IAudioProcessingObjectRT* rt = nullptr;
  // Members are initialized in the order they are declared. The format and the sample vectors must
  // stay above the two descriptors, whose initializers take their addresses.
  MediaType format{FloatFormat(2, 48000)};
  // Parentheses make 128 zero samples, 64 frames of two channels, where braces would make a list
  // with one element. The vectors must not be resized later, because the descriptors keep the data
  // pointers.
  std::vector<float> inputSamples = std::vector<float>(2 * kFrames);
  std::vector<float> outputSamples = std::vector<float>(2 * kFrames);
  APO_CONNECTION_DESCRIPTOR input{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputSamples.data()),
                                  kFrames, format.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR output{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                   reinterpret_cast<UINT_PTR>(outputSamples.data()), kFrames, format.get(),
                                   APO_CONNECTION_DESCRIPTOR_SIGNATURE};
};

TEST_F(LockUndoTest, FailedEngineStepUnlocksTheWrappedEffectAndTheNextLockKeepsIt) {
  // The flag covers one lock: the second Lock below succeeds without the test clearing it.
  scripted_engine::failNextLock = true;
  EXPECT_EQ(Lock(), E_OUTOFMEMORY);
  EXPECT_EQ(pt::GetStandardEffectCalls().lock, 1);
  EXPECT_EQ(pt::GetStandardEffectCalls().unlock, 1) << "the wrapped effect's lock is undone";
  HNSTIME latency = 0;
  EXPECT_EQ(apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED) << "the effect itself is not locked";

  ASSERT_EQ(Lock(), S_OK);
  EXPECT_EQ(pt::GetStandardEffectCalls().lock, 2);
  EXPECT_EQ(pt::GetStandardEffectCalls().live, 1) << "the wrapped effect is kept";
  // 0.25 times the wrapped gain of 0.5 is 0.125. These are powers of two, so the float comparison
  // can be exact.
  EXPECT_EQ(ProcessOne(), 0.125f) << "and still runs before the engine";
  EXPECT_EQ(config->UnlockForProcess(), S_OK);
  // Both attempts reached the engine, including the one that failed.
  EXPECT_EQ(scripted_engine::locks, 2);
}

}  // namespace
