/*
 * Exercises the system effect that the platform's test layer serves through CoCreateInstance: its
 * activation, its switchable failures, its lock state, its sample processing and its answers about
 * formats. The common path is to choose a behaviour if the default will not do, then Create, Lock
 * and Process, and to compare buffers, output properties and call counters. Behaviour and counters
 * are global rather than part of an object, so the fixture resets them before each test, and a
 * test that loops over several behaviours resets them again per round. A behaviour is set before
 * the effect it applies to is created.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio_engine/com_ptr.h"
#include "audio_engine/media_type.h"
#include "com_test_support.h"
#include "platform/audio_engine.h"
#include "platform/testing.h"

namespace {

namespace pt = platform::testing;
using com_test::Ref;

// A stream format as the audio engine hands it out.
tarvok::ComPtr<IAudioMediaType> Format(bool isFloat, int bits, int channels, int rate) {
  // The casts match the widths of the wave format fields: 16 bits for the channel count and the
  // sample size, 32 bits for the rate.
  return tarvok::EngineMediaType::FromBytes(
      tarvok::PlainFormatBlock(isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, static_cast<WORD>(channels),
                               static_cast<WORD>(bits), static_cast<DWORD>(rate)));
}

// The three interfaces of one stand-in object.
struct Effect {
  // This is the pointer the activation returned. The other two are queried from it and stay empty
  // when it is null.
  Ref<IAudioProcessingObject> apo;
  Ref<IAudioProcessingObjectRT> rt;
  Ref<IAudioProcessingObjectConfiguration> config;
};

class StandardEffect : public ::testing::Test {
 protected:
  static constexpr UINT32 kChannels = 2;
  // Frames a buffer is locked for by default; with two channels that makes 32 samples.
  static constexpr UINT32 kMaxFrames = 16;

  void SetUp() override {
    platform::registry::Reset();
    // A counter or switch left over from another test would upset the exact counts checked here,
    // such as one created object.
    pt::ResetStandardEffect();
  }

  // Reports problems with EXPECT, because a fatal gtest assertion can only be used in a function
  // returning void. A caller that needs the object must therefore check the pointer itself.
  static Effect Create() {
    Effect effect;
    EXPECT_EQ(CoCreateInstance(CLSID_StandardEnhancementsEffect, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IAudioProcessingObject, effect.apo.outVoid()),
              S_OK);
    // Without an object there is nothing to query, and going on would call through a null pointer.
    if (effect.apo.get() == nullptr) return effect;
    EXPECT_EQ(effect.apo->QueryInterface(IID_IAudioProcessingObjectRT, effect.rt.outVoid()), S_OK);
    EXPECT_EQ(effect.apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, effect.config.outVoid()), S_OK);
    return effect;
  }

  // Locks one input and one output connection with the fixture's format. The descriptors carry a
  // plain pointer to that format and take no reference, so the format has to stay alive as long as
  // they are in use.
  HRESULT Lock(Effect& effect, UINT32 maxFrames = kMaxFrames) {
    input = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, maxFrames, format.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    // Both sides are alike, since the effect refuses to lock when the input and output formats
    // differ.
    output = input;
    APO_CONNECTION_DESCRIPTOR* inputs[] = {&input};
    APO_CONNECTION_DESCRIPTOR* outputs[] = {&output};
    return effect.config->LockForProcess(1, inputs, 1, outputs);
  }

  // Runs one buffer; `in` and `out` may be one buffer.
  static void Process(Effect& effect, float* in, float* out, UINT32 frames, APO_BUFFER_FLAGS flags,
                      APO_CONNECTION_PROPERTY* outputProperties) {
    APO_CONNECTION_PROPERTY inputProperties = {reinterpret_cast<UINT_PTR>(in), frames, flags,
                                               APO_CONNECTION_PROPERTY_SIGNATURE};
    // Only the address is filled in here. Frame count and flags keep what the caller preset, so a
    // test can tell whether the effect wrote them.
    outputProperties->pBuffer = reinterpret_cast<UINT_PTR>(out);
    APO_CONNECTION_PROPERTY* inputs[] = {&inputProperties};
    APO_CONNECTION_PROPERTY* outputs[] = {outputProperties};
    effect.rt->APOProcess(1, inputs, 1, outputs);
  }

  // Gives rising samples in steps of 0.125 from -1.0: index 0 is -1.0, index 3 is -0.625 and index
  // 8 is 0.0. No two are equal, so a shifted or swapped sample shows. These values and their
  // products with the gains used here are exact in binary floating point, which is why the tests
  // can compare with EXPECT_EQ.
  static std::vector<float> Ramp(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.125f * static_cast<float>(i) - 1.0f;
    return samples;
  }

  tarvok::ComPtr<IAudioMediaType> format = Format(true, 32, kChannels, 48000);
  APO_CONNECTION_DESCRIPTOR input{};
  APO_CONNECTION_DESCRIPTOR output{};
};

TEST_F(StandardEffect, CreatedByCoCreateInstanceUnlessSwitchedOff) {
  // Taken as a baseline, so the checks below do not rely on the live count starting at zero.
  const long liveBefore = pt::GetStandardEffectCalls().live;
  {
    Effect effect = Create();
    ASSERT_NE(effect.apo.get(), nullptr);
    EXPECT_EQ(pt::GetStandardEffectCalls().created, 1);
    EXPECT_EQ(pt::GetStandardEffectCalls().live, liveBefore + 1);
    Ref<IUnknown> unknown;
    ASSERT_EQ(effect.config->QueryInterface(IID_IUnknown, unknown.outVoid()), S_OK);
    // COM demands that a query for IUnknown gives the same pointer through whichever interface of
    // an object it is made. Here that pointer also equals the one the activation returned.
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(effect.apo.get()));
    // Starts as a non-null value, so the null seen afterwards must have been written by the
    // refused query.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(effect.apo->QueryInterface(IID_IAudioSystemEffects, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
  // The references went with the scope above, so the object must have been destroyed.
  EXPECT_EQ(pt::GetStandardEffectCalls().live, liveBefore);

  pt::StandardEffectBehaviour behaviour;
  behaviour.registered = false;
  pt::SetStandardEffectBehaviour(behaviour);
  EXPECT_FALSE(pt::GetStandardEffectBehaviour().registered);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_StandardEnhancementsEffect, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IAudioProcessingObject, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Still the one object from the scope above: a refused activation does not count as created.
  EXPECT_EQ(pt::GetStandardEffectCalls().created, 1);

  pt::ResetStandardEffect();
  EXPECT_TRUE(pt::GetStandardEffectBehaviour().registered);
  EXPECT_EQ(pt::GetStandardEffectCalls().created, 0);
}

TEST_F(StandardEffect, SwitchesMakeTheControlCallsFail) {
  constexpr HRESULT kFailure = static_cast<HRESULT>(0x80AA0001u);
  enum Call { kInitialize, kLock, kUnlock };
  // In each round one call is made to fail while the other two must answer as usual, which shows
  // that the switches do not affect each other.
  for (Call failing : {kInitialize, kLock, kUnlock}) {
    SCOPED_TRACE(failing);
    // The checks at the end of a round expect exactly one call of each kind, so the counters have
    // to start again from zero.
    pt::ResetStandardEffect();
    pt::StandardEffectBehaviour behaviour;
    if (failing == kInitialize) behaviour.initializeResult = kFailure;
    if (failing == kLock) behaviour.lockResult = kFailure;
    if (failing == kUnlock) behaviour.unlockResult = kFailure;
    pt::SetStandardEffectBehaviour(behaviour);
    Effect effect = Create();
    APOInitSystemEffects init{};
    // The header's size field covers the whole outer structure, not just the header, and agrees
    // with the size passed to Initialize.
    init.APOInit.cbSize = sizeof(init);
    init.APOInit.clsid = CLSID_StandardEnhancementsEffect;
    EXPECT_EQ(effect.apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init)),
              failing == kInitialize ? kFailure : S_OK);
    // In the round where Initialize fails, the lock is still expected to work.
    EXPECT_EQ(Lock(effect), failing == kLock ? kFailure : S_OK);
    const HRESULT unlocked = effect.config->UnlockForProcess();
    if (failing == kUnlock) {
      EXPECT_EQ(unlocked, kFailure);
    } else if (failing == kLock) {
      EXPECT_EQ(unlocked, APOERR_ALREADY_UNLOCKED);  // the failed lock left it unlocked
    } else {
      EXPECT_EQ(unlocked, S_OK);
    }
    // The counters record calls, not successes, so each is 1 even for the call that failed.
    const pt::StandardEffectCalls calls = pt::GetStandardEffectCalls();
    EXPECT_EQ(calls.initialize, 1);
    EXPECT_EQ(calls.lock, 1);
    EXPECT_EQ(calls.unlock, 1);
  }
}

TEST_F(StandardEffect, LockStateIsTracked) {
  Effect effect = Create();
  EXPECT_EQ(effect.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  ASSERT_EQ(Lock(effect), S_OK);
  UINT32 channels = 0;
  EXPECT_EQ(effect.apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, kChannels);
  // A second lock is refused without disturbing the first, which is why the unlock after it still
  // succeeds.
  EXPECT_EQ(Lock(effect), APOERR_APO_LOCKED);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
  EXPECT_EQ(effect.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);

  // Unlocked, a buffer is not touched.
  std::vector<float> in = Ramp(8);
  std::vector<float> out(8, 7.0f);
  // The 99 is a marker: finding it again after the call shows that the effect left the properties
  // alone as well as the samples.
  APO_CONNECTION_PROPERTY outputProperties = {0, 99, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  Process(effect, in.data(), out.data(), 4, BUFFER_VALID, &outputProperties);
  EXPECT_EQ(out, std::vector<float>(8, 7.0f));
  EXPECT_EQ(outputProperties.u32ValidFrameCount, 99u);

  // Mismatched sides are refused.
  tarvok::ComPtr<IAudioMediaType> mono = Format(true, 32, 1, 48000);
  // Filled in by hand, because Lock always describes both sides with the same format.
  input = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kMaxFrames, format.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  output = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kMaxFrames, mono.Get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  APO_CONNECTION_DESCRIPTOR* inputs[] = {&input};
  APO_CONNECTION_DESCRIPTOR* outputs[] = {&output};
  EXPECT_EQ(effect.config->LockForProcess(1, inputs, 1, outputs), APOERR_INVALID_CONNECTION_FORMAT);
  // The formats still differ, yet with no input connection the answer is about the number of
  // connections.
  EXPECT_EQ(effect.config->LockForProcess(0, inputs, 1, outputs), APOERR_NUM_CONNECTIONS_INVALID);
}

TEST_F(StandardEffect, PassesFramesThroughTimesTheGain) {
  struct Case {
    float gain;
    bool inPlace;
    UINT32 frames;
  };
  // Covers unity gain, attenuation, a sign change on a shared buffer and an empty buffer. With
  // gain -2 the first sample goes from -1.0 to 2.0, so results beyond full scale are expected
  // unclipped.
  const Case cases[] = {{1.0f, false, 5}, {0.5f, false, 5}, {-2.0f, true, 7}, {0.25f, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << (c.inPlace ? " in place" : "") << " frames " << c.frames);
    pt::ResetStandardEffect();
    pt::StandardEffectBehaviour behaviour;
    behaviour.gain = c.gain;
    pt::SetStandardEffectBehaviour(behaviour);
    Effect effect = Create();
    ASSERT_EQ(Lock(effect), S_OK);

    // Kept apart from the buffer that is processed, because an in-place run overwrites its own
    // input and the expected values would be lost.
    const std::vector<float> source = Ramp(kMaxFrames * kChannels);
    std::vector<float> in = source;
    std::vector<float> separate(kMaxFrames * kChannels, 42.0f);
    float* out = c.inPlace ? in.data() : separate.data();
    APO_CONNECTION_PROPERTY outputProperties = {0, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
    Process(effect, in.data(), out, c.frames, BUFFER_VALID, &outputProperties);

    // Frames hold one sample per channel: 5 frames make 10 samples, and the remaining 22 of the
    // buffer must stay as they were.
    const std::size_t processed = c.frames * kChannels;
    for (std::size_t i = 0; i < source.size(); ++i) {
      // Past the valid frames the output keeps what it held.
      const float expected = i < processed ? source[i] * c.gain : (c.inPlace ? source[i] : 42.0f);
      EXPECT_EQ(out[i], expected) << "sample " << i;
    }
    if (!c.inPlace) {
      EXPECT_EQ(in, source);  // the input is only read
    }
    EXPECT_EQ(outputProperties.u32ValidFrameCount, c.frames);
    EXPECT_EQ(outputProperties.u32BufferFlags, BUFFER_VALID);
    // The call with zero frames is counted too.
    EXPECT_EQ(pt::GetStandardEffectCalls().process, 1);
  }
}

TEST_F(StandardEffect, ScribbleOverwritesTheOutputProperties) {
  pt::StandardEffectBehaviour behaviour;
  behaviour.scribbleOutputProperties = true;
  behaviour.gain = 3.0f;
  pt::SetStandardEffectBehaviour(behaviour);
  Effect effect = Create();
  ASSERT_EQ(Lock(effect), S_OK);
  std::vector<float> in = Ramp(kMaxFrames * kChannels);
  std::vector<float> out(in.size(), 0.0f);
  // Preset to a believable result, so the odd values checked below can only come from the effect.
  APO_CONNECTION_PROPERTY outputProperties = {0, 4, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  Process(effect, in.data(), out.data(), 4, BUFFER_VALID, &outputProperties);
  EXPECT_EQ(outputProperties.u32ValidFrameCount, 0xDEADu);
  EXPECT_EQ(outputProperties.u32BufferFlags, BUFFER_SILENT);
  // Index 3 is the second channel of the second frame: -0.625 times 3 gives -1.875.
  EXPECT_EQ(out[3], in[3] * 3.0f);  // the samples are still processed
}

TEST_F(StandardEffect, SilentBuffersPassTheirFlagsAndNeverOverrunTheLockedSize) {
  Effect effect = Create();
  // Locked for 4 frames while the vectors hold 16. The surplus makes a write past the locked size
  // visible without leaving the test's own memory.
  ASSERT_EQ(Lock(effect, 4), S_OK);
  std::vector<float> in = Ramp(16 * kChannels);
  std::vector<float> out(in.size(), 9.0f);
  APO_CONNECTION_PROPERTY outputProperties = {0, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  Process(effect, in.data(), out.data(), 3, BUFFER_SILENT, &outputProperties);
  EXPECT_EQ(outputProperties.u32ValidFrameCount, 3u);
  EXPECT_EQ(outputProperties.u32BufferFlags, BUFFER_SILENT);
  // For a silent buffer only the frame count and the flag are passed on; the output samples are
  // not written, not even with zeros.
  EXPECT_EQ(out, std::vector<float>(in.size(), 9.0f));

  // More valid frames than the buffers were locked for: only what fits is written.
  Process(effect, in.data(), out.data(), 16, BUFFER_VALID, &outputProperties);
  EXPECT_EQ(outputProperties.u32ValidFrameCount, 4u);
  // 4 frames of 2 channels end at index 7, the last sample copied; index 8 must still hold the
  // fill value.
  EXPECT_EQ(out[4 * kChannels - 1], in[4 * kChannels - 1]);
  EXPECT_EQ(out[4 * kChannels], 9.0f);
}

TEST_F(StandardEffect, ProcessingIsRealtimeClean) {
  Effect effect = Create();
  ASSERT_EQ(Lock(effect), S_OK);
  std::vector<float> in = Ramp(kMaxFrames * kChannels);
  std::vector<float> out(in.size(), 0.0f);
  APO_CONNECTION_PROPERTY outputProperties = {0, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  pt::ResetRealtimeViolations();
  // The vectors are allocated and the effect is locked before the watch begins, so that only the
  // processing path is observed. Process adds just local variables on the stack.
  pt::BeginRealtimeWatch();
  for (int i = 0; i < 10; ++i) Process(effect, in.data(), out.data(), kMaxFrames, BUFFER_VALID, &outputProperties);
  // One frame in gives one frame out in both directions, as the effect does not change the rate.
  EXPECT_EQ(effect.rt->CalcInputFrames(480), 480u);
  EXPECT_EQ(effect.rt->CalcOutputFrames(480), 480u);
  pt::EndRealtimeWatch();
  EXPECT_EQ(pt::RealtimeViolations(), 0) << pt::LastRealtimeViolation();
  EXPECT_EQ(pt::GetStandardEffectCalls().process, 10);
}

TEST_F(StandardEffect, ReportsLatencyAndAcceptsFloatFormats) {
  pt::StandardEffectBehaviour behaviour;
  behaviour.latency = 123456;
  pt::SetStandardEffectBehaviour(behaviour);
  Effect effect = Create();
  HNSTIME latency = -1;
  EXPECT_EQ(effect.apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, 123456);
  EXPECT_EQ(effect.apo->GetLatency(nullptr), E_POINTER);
  // The call refused for its null pointer is counted as well, hence 2.
  EXPECT_EQ(pt::GetStandardEffectCalls().getLatency, 2);

  tarvok::ComPtr<IAudioMediaType> pcm = Format(false, 16, 2, 48000);
  for (bool output : {false, true}) {
    IAudioMediaType* supported = nullptr;
    const HRESULT floatAnswer = output ? effect.apo->IsOutputFormatSupported(nullptr, format.Get(), &supported)
                                       : effect.apo->IsInputFormatSupported(nullptr, format.Get(), &supported);
    EXPECT_EQ(floatAnswer, S_OK) << output;
    EXPECT_EQ(supported, format.Get());
    // A supported format is handed back as the same object with a reference added, which belongs
    // to the caller. Without this release the count at the end of the test would be too high.
    if (supported != nullptr) supported->Release();
    supported = reinterpret_cast<IAudioMediaType*>(1);
    const HRESULT pcmAnswer = output ? effect.apo->IsOutputFormatSupported(nullptr, pcm.Get(), &supported)
                                     : effect.apo->IsInputFormatSupported(nullptr, pcm.Get(), &supported);
    EXPECT_EQ(pcmAnswer, APOERR_FORMAT_NOT_SUPPORTED) << output;
    EXPECT_EQ(supported, nullptr);
  }
  // Adding and dropping a reference is a way to read the count: Release returns 1 when only the
  // fixture's own pointer is left.
  format->AddRef();
  EXPECT_EQ(format->Release(), 1u);  // every reference handed out came back
}

}  // namespace
