// LockForProcess and UnlockForProcess of the loaded effect, its latency report and its frame
// arithmetic.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module_harness.h"
#include "platform/testing.h"

namespace pt = platform::testing;

namespace {

// What the audio engine proposes in one LockForProcess call.
struct LockRequest {
  // The defaults make a request the effect accepts: matching stereo float formats, one connection
  // a side and equal frame counts. The failing cases in the table each spoil one part of it, so
  // the returned code can be put down to that part.
  WaveFormat inputFormat = FloatFormat(2, 48000);
  WaveFormat outputFormat = FloatFormat(2, 48000);
  UINT32 inputCount = 1;
  UINT32 outputCount = 1;
  UINT32 inputMaxFrames = 480;
  UINT32 outputMaxFrames = 480;
  UINT32 inputSignature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
  UINT32 outputSignature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
  bool nullInputArray = false;
  bool nullInputFormat = false;
  bool oneBuffer = false;  // input and output share one buffer
};

// adjust is a plain function pointer, so the table's lambdas must not capture anything. It edits a
// fresh default LockRequest before the lock.
struct LockCase {
  const char* name;
  void (*adjust)(LockRequest&);
  HRESULT expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// The frame-count rows mark a limit against the default input of 480: an output of 481 or 480
// frames is accepted, while 479 is refused because a full input buffer would not fit. The
// signature row for the output uses the constant of the property struct, so a valid signature of
// the wrong kind must be refused too.
const LockCase kLockCases[] = {
    {"SeparateBuffers", [](LockRequest&) {}, S_OK},
    {"OneBufferInPlace", [](LockRequest& r) { r.oneBuffer = true; }, S_OK},
    {"LargerOutputFrameCount", [](LockRequest& r) { r.outputMaxFrames = 481; }, S_OK},
    {"TwoInputs", [](LockRequest& r) { r.inputCount = 2; }, APOERR_NUM_CONNECTIONS_INVALID},
    {"NoOutput", [](LockRequest& r) { r.outputCount = 0; }, APOERR_NUM_CONNECTIONS_INVALID},
    {"NullInputArray", [](LockRequest& r) { r.nullInputArray = true; }, E_POINTER},
    {"NullInputFormat", [](LockRequest& r) { r.nullInputFormat = true; }, E_POINTER},
    {"BadInputSignature", [](LockRequest& r) { r.inputSignature = 0x12345678; }, E_INVALIDARG},
    {"BadOutputSignature", [](LockRequest& r) { r.outputSignature = APO_CONNECTION_PROPERTY_SIGNATURE; },
     E_INVALIDARG},
    {"RatesDiffer", [](LockRequest& r) { r.outputFormat = FloatFormat(2, 44100); }, APOERR_FORMAT_NOT_SUPPORTED},
    {"ChannelsDiffer", [](LockRequest& r) { r.outputFormat = FloatFormat(6, 48000); }, APOERR_FORMAT_NOT_SUPPORTED},
    {"IntegerInput", [](LockRequest& r) { r.inputFormat = PcmFormat(16, 2, 48000); }, APOERR_FORMAT_NOT_SUPPORTED},
    {"SmallerOutputFrameCount", [](LockRequest& r) { r.outputMaxFrames = 479; },
     APOERR_INVALID_OUTPUT_MAXFRAMECOUNT},
};

// The formats, buffers and descriptors are members rather than locals of LockWith, so the
// addresses handed to LockForProcess outlive that call. The test's Effect is a local of the test
// body and is therefore destroyed before them.
class LockTest : public ModuleTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  HRESULT LockWith(IAudioProcessingObjectConfiguration* config, const LockRequest& request) {
    inputFormat = std::make_unique<MediaType>(request.inputFormat);
    outputFormat = std::make_unique<MediaType>(request.outputFormat);
    // Two halves of 4096 * 8 = 32768 floats, one per direction. The largest request in the table,
    // 480 frames of 6 channels, needs 2880.
    buffers.assign(2 * 4096 * 8, 0.0f);
    float* inputBuffer = buffers.data();
    float* outputBuffer = request.oneBuffer ? inputBuffer : buffers.data() + 4096 * 8;
    // Both input descriptors get the same valid content, so that in the TwoInputs case the count
    // is the only thing wrong with the call.
    for (APO_CONNECTION_DESCRIPTOR& d : inputDescriptors) {
      d = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputBuffer), request.inputMaxFrames,
           request.nullInputFormat ? nullptr : inputFormat->get(), request.inputSignature};
    }
    outputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outputBuffer),
                        request.outputMaxFrames, outputFormat->get(), request.outputSignature};
    APO_CONNECTION_DESCRIPTOR* inputs[2] = {&inputDescriptors[0], &inputDescriptors[1]};
    APO_CONNECTION_DESCRIPTOR* outputs[1] = {&outputDescriptor};
    // The null array goes out with an input count of 1, so the effect has to check the pointer
    // itself and not rely on the count.
    return config->LockForProcess(request.inputCount, request.nullInputArray ? nullptr : inputs,
                                  request.outputCount, outputs);
  }

  std::unique_ptr<MediaType> inputFormat;
  std::unique_ptr<MediaType> outputFormat;
  std::vector<float> buffers;
  APO_CONNECTION_DESCRIPTOR inputDescriptors[2]{};
  APO_CONNECTION_DESCRIPTOR outputDescriptor{};
};

// Both branches below end with the effect locked, either by the case itself or by the proper lock
// that follows a refused one. The checks after them can then be the same for accepted and refused
// requests.
TEST_P(LockTest, ChecksTheProposedConnections) {
  const LockCase& c = GetParam();
  Effect effect;
  ASSERT_TRUE(effect.created());
  LockRequest request;
  c.adjust(request);
  ASSERT_EQ(LockWith(effect.config, request), c.expected);

  HNSTIME latency = -1;
  if (FAILED(c.expected)) {
    // A failed lock leaves the object unlocked and ready for a proper one.
    EXPECT_EQ(effect.apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(effect.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    ASSERT_EQ(LockWith(effect.config, LockRequest{}), S_OK);
  } else {
    EXPECT_EQ(effect.apo->GetLatency(&latency), S_OK);
  }
  // The second request is valid in itself, so the refusal comes from the state alone. It must also
  // leave the first lock in place, which the successful unlock on the next line shows.
  EXPECT_EQ(LockWith(effect.config, LockRequest{}), APOERR_APO_LOCKED);
  EXPECT_EQ(effect.config->UnlockForProcess(), S_OK);
  EXPECT_EQ(effect.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
  EXPECT_EQ(effect.apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
}

// GoogleTest allows only letters, digits and underscores in these names and needs them to be
// unique, a rule that new rows in the table must keep.
INSTANTIATE_TEST_SUITE_P(Cases, LockTest, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

struct LatencyCase {
  DWORD framesPerSecond;
  HNSTIME wrappedLatency;
  bool wrappedLockFails;
  // The effect's part is 64 * 10000000 / framesPerSecond with the fraction cut off. At 48000 that
  // is 13333.3, so 13333, and at 384000 it is 1666.7, so 1666 and not 1667.
  HNSTIME expected;  // in 100-ns units
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
  *os << c.framesPerSecond << " fps, wrapped latency " << c.wrappedLatency << (c.wrappedLockFails ? ", lock fails" : "");
}

class LatencyTest : public ModuleTest, public ::testing::WithParamInterface<LatencyCase> {};

// 64 frames of the effect's own, plus whatever the wrapped effect reports while it takes part.
TEST_P(LatencyTest, AddsTheEngineBlockToTheWrappedEffect) {
  const LatencyCase& c = GetParam();
#if !defined(_WIN32)
  // The behaviour is set before the effect is created and initialized, so it is in place by the
  // time the wrapped effect is made and locked.
  pt::StandardEffectBehaviour behaviour;
  behaviour.latency = c.wrappedLatency;
  if (c.wrappedLockFails) behaviour.lockResult = E_FAIL;
  pt::SetStandardEffectBehaviour(behaviour);
#endif

  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  HNSTIME latency = -1;
  // The object is not locked yet, but a null pointer still gives E_POINTER, so the argument is
  // checked ahead of the state.
  EXPECT_EQ(effect.apo->GetLatency(nullptr), E_POINTER);
  EXPECT_EQ(effect.apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);

  Stream stream(2, c.framesPerSecond, 480);
  // The lock has to succeed even in the case where the wrapped effect refuses its own, since the
  // effect then carries on alone.
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  ASSERT_EQ(effect.apo->GetLatency(&latency), S_OK);
  EXPECT_EQ(latency, c.expected);
#if !defined(_WIN32)
  if (c.wrappedLockFails) {
    EXPECT_EQ(pt::GetStandardEffectCalls().live, 0) << "the failed effect is dropped";
  }
#endif
  ASSERT_EQ(effect.config->UnlockForProcess(), S_OK);
  EXPECT_EQ(effect.apo->GetLatency(&latency), APOERR_ALREADY_UNLOCKED);
}

#if defined(_WIN32)
// No standard effect to wrap under Wine: the effect's own latency alone.
INSTANTIATE_TEST_SUITE_P(Cases, LatencyTest,
                         ::testing::Values(LatencyCase{48000, 0, false, 13333}, LatencyCase{44100, 0, false, 14512},
                                           LatencyCase{384000, 0, false, 1666}));
#else
// A wrapped latency of 1000 turns 13333 into 14333. When the wrapped lock fails, the same 1000 no
// longer counts and the result is 13333 again.
INSTANTIATE_TEST_SUITE_P(Cases, LatencyTest,
                         ::testing::Values(LatencyCase{48000, 0, false, 13333}, LatencyCase{44100, 0, false, 14512},
                                           LatencyCase{48000, 1000, false, 14333},
                                           LatencyCase{48000, 1000, true, 13333},
                                           LatencyCase{384000, 0, false, 1666}));
#endif

using FrameCountTest = ModuleTest;

TEST_F(FrameCountTest, FrameCountsPassUnchanged) {
  Effect effect;
  ASSERT_TRUE(effect.created());
  // The two ends of the 32-bit range are included because a conversion that added or scaled frames
  // would wrap or change there.
  for (UINT32 frames : {0u, 1u, 480u, 0xFFFFFFFFu}) {
    EXPECT_EQ(effect.rt->CalcInputFrames(frames), frames);
    EXPECT_EQ(effect.rt->CalcOutputFrames(frames), frames);
  }
}

TEST_F(FrameCountTest, InputChannelCountIsTheLockedOne) {
  EndpointStores stores;
  Effect effect;
  ASSERT_TRUE(effect.created());
  // 99 is a value no step here expects, so a call that reports success without writing the count
  // is noticed.
  UINT32 channels = 99;
  EXPECT_EQ(effect.apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
  ASSERT_EQ(effect.Initialize(stores), S_OK);
  EXPECT_EQ(effect.apo->GetInputChannelCount(nullptr), E_POINTER);
  ASSERT_EQ(effect.apo->GetInputChannelCount(&channels), S_OK);
  // Between Initialize and the first lock the call succeeds and reports zero channels. Before
  // Initialize it fails instead.
  EXPECT_EQ(channels, 0u);
  Stream stream(6, 48000, 480);
  ASSERT_EQ(stream.Lock(effect.config), S_OK);
  ASSERT_EQ(effect.apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 6u);
  ASSERT_EQ(effect.config->UnlockForProcess(), S_OK);
  ASSERT_EQ(effect.apo->GetInputChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 6u) << "the locked format stays after unlocking";
}

}  // namespace
