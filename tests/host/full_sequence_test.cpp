// One whole life of the effect as the audio engine lives it, on an endpoint whose speaker mode
// allows processing: register, create, initialise, negotiate, lock, a second of audio, unlock,
// release, unregister. The sanitizer build runs it for leaks; the real-time watch checks that
// the buffers run without a forbidden call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module_harness.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace pt = platform::testing;

namespace {

using FullSequenceTest = ModuleTest;

void AllowSpeakerMode() {
#if defined(_WIN32)
  // The endpoint is in no device list here, so no speaker mode is read: the effect just needs
  // switching on again (the harness switched it off).
  tarvok::WriteSetting(kEnabledSetting, 1);
#else
  AllowProcessingSpeakerMode();
#endif
}

TEST_F(FullSequenceTest, RegisterCreateRunReleaseUnregister) {
  AllowSpeakerMode();
#if !defined(_WIN32)  // what the module holds is visible through the stand-in it shares
  const long blocksBefore = pt::LiveRealtimeBlocks();
  const long threadsBefore = pt::LiveThreads();
#endif
  {
    EndpointStores stores;
    Effect effect;
    ASSERT_TRUE(effect.created());
    ASSERT_EQ(effect.Initialize(stores), S_OK);

    // The engine proposes 16-bit stereo and takes the effect's float suggestion.
    MediaType proposal(PcmFormat(16, 2, 48000));
    MediaType suggestion;
    ASSERT_EQ(effect.apo->IsOutputFormatSupported(nullptr, proposal.get(), suggestion.out()), S_FALSE);
    MediaType accepted;
    ASSERT_EQ(effect.apo->IsInputFormatSupported(suggestion.get(), suggestion.get(), accepted.out()), S_OK);

    constexpr UINT32 kBufferFrames = 480;
    Stream stream(2, 48000, kBufferFrames);
    stream.inputDescriptor.pFormat = suggestion.get();
    stream.outputDescriptor.pFormat = suggestion.get();
    ASSERT_EQ(stream.Lock(effect.config), S_OK);
    HNSTIME latency = 0;
    ASSERT_EQ(effect.apo->GetLatency(&latency), S_OK);
    EXPECT_EQ(latency, 13333);

    const std::vector<float> signal = TestSignal(48000, 2);
#if defined(_WIN32)
    const std::vector<float> output = RunSignal(effect.rt, stream, signal, kBufferFrames);
#else
    pt::ResetRealtimeViolations();
    pt::BeginRealtimeWatch();
    const std::vector<float> output = RunSignal(effect.rt, stream, signal, kBufferFrames);
    pt::EndRealtimeWatch();
    EXPECT_EQ(pt::RealtimeViolations(), 0) << pt::LastRealtimeViolation();
#endif

    ASSERT_EQ(output.size(), signal.size());
    double energy = 0.0;
    bool finite = true;
    for (float sample : output) {
      finite = finite && std::isfinite(sample);
      energy += double{sample} * sample;
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(energy, 0.0) << "the processed stream carries the signal";
#if !defined(_WIN32)
    EXPECT_EQ(pt::GetStandardEffectCalls().process, 100);
#endif

    ASSERT_EQ(effect.config->UnlockForProcess(), S_OK);
  }
#if !defined(_WIN32)
  EXPECT_EQ(pt::LiveRealtimeBlocks(), blocksBefore);
  EXPECT_EQ(pt::LiveThreads(), threadsBefore);
  EXPECT_EQ(pt::GetStandardEffectCalls().live, 0);
#endif
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
