// The connection checks of the processing-object base under registration flags other than the
// effect's own (the effect registers in place, so its buffers may overlap).
#include <gtest/gtest.h>

#include <vector>

#include "apo/host/apo_base.h"
#include "test_media_type.h"

namespace {

// Exactly one input and one output are allowed, matching the counts that Connections::Lock passes,
// so the flags are what varies between tests.
APO_REG_PROPERTIES PropertiesWithFlags(DWORD flags) {
  APO_REG_PROPERTIES properties{};
  properties.Flags = static_cast<APO_FLAG>(flags);
  properties.u32MinInputConnections = properties.u32MaxInputConnections = 1;
  properties.u32MinOutputConnections = properties.u32MaxOutputConnections = 1;
  properties.u32NumAPOInterfaces = 1;
  return properties;
}

// The base with the operations a derived effect adds, none of which these tests reach.
class BaseOnly final : public ApoBase {
 public:
  explicit BaseOnly(const APO_REG_PROPERTIES* properties, HRESULT validated = S_OK)
      : ApoBase(properties), validatedResult(validated) {
    // The tests construct the object directly, so the constructor has to make this call itself.
    FinalConstruct();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  // The tests keep these objects on the stack, so the count is a constant and Release never
  // deletes.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Initialize(UINT32, BYTE*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE APOProcess(UINT32, APO_CONNECTION_PROPERTY**, UINT32, APO_CONNECTION_PROPERTY**) override {}
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 frames) override { return frames; }
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 frames) override { return frames; }
  // Hands back the code chosen at construction, which lets a test refuse a lock from the derived
  // side.
  HRESULT OnConnectionsValidated(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32, APO_CONNECTION_DESCRIPTOR**) override {
    return validatedResult;
  }

 private:
  HRESULT validatedResult;  // what the derived step answers
};

// One input and one output descriptor placed in a single shared buffer, so the sample offset alone
// decides where the output lies relative to the input. The descriptors and pointer arrays refer to
// this object's own members; a copy would still point into the original, so use it where it was
// built.
class Connections {
 public:
  Connections(const WaveFormat& in, const WaveFormat& out, std::ptrdiff_t outputOffsetSamples, UINT32 inFrames = 480,
              UINT32 outFrames = 480)
      : inputFormat(in), outputFormat(out), buffer(4 * 480 * 8) {
    // Starts the input 1920 samples into the 15360, leaving room on both sides: offset -960 puts
    // the output at index 960, and offset 4000 ends a 960-sample output at 6880.
    float* base = buffer.data() + 2 * 480 * 2;
    input = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(base), inFrames, inputFormat.get(),
             APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    output = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(base + outputOffsetSamples), outFrames,
              outputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  }
  HRESULT Lock(ApoBase& apo) { return apo.LockForProcess(1, inputs, 1, outputs); }

  MediaType inputFormat;
  MediaType outputFormat;
  std::vector<float> buffer;
  APO_CONNECTION_DESCRIPTOR input{};
  APO_CONNECTION_DESCRIPTOR output{};
  APO_CONNECTION_DESCRIPTOR* inputs[1] = {&input};
  APO_CONNECTION_DESCRIPTOR* outputs[1] = {&output};
};

// Stereo float, 480 frames: each buffer spans 960 samples.
TEST(ApoBaseOverlap, OverlappingBuffersNeedTheInPlaceFlag) {
  // The offsets of 960 and -960 pin the boundary: ranges that only touch, such as 0 to 959 and 960
  // to 1919, do not count as overlapping.
  const struct {
    const char* name;
    std::ptrdiff_t outputOffset;  // output start relative to input start, in samples
    bool overlaps;
  } cases[] = {
      {"same buffer", 0, true},
      {"output starts inside the input", 100, true},
      {"input starts inside the output", -100, true},
      {"output right after the input", 960, false},
      {"output right before the input", -960, false},
  };
  const APO_REG_PROPERTIES notInPlace = PropertiesWithFlags(APO_FLAG_DEFAULT);
  const APO_REG_PROPERTIES inPlace = PropertiesWithFlags(APO_FLAG_DEFAULT | APO_FLAG_INPLACE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connections connections(FloatFormat(2, 48000), FloatFormat(2, 48000), c.outputOffset);
    // Each lock gets a new object, so the state left by one attempt cannot affect the next.
    BaseOnly strict(&notInPlace);
    EXPECT_EQ(connections.Lock(strict), c.overlaps ? APOERR_BUFFERS_OVERLAP : S_OK);
    BaseOnly relaxed(&inPlace);
    EXPECT_EQ(connections.Lock(relaxed), S_OK);
  }
  // An input that encloses a shorter output overlaps it.
  Connections enclosing(FloatFormat(2, 48000), FloatFormat(2, 48000), 100, 480, 10);
  // The output's 10 stereo frames cover samples 100 to 119, inside the input's 0 to 959, so
  // neither end of the input falls within the output. The function is called directly, without any
  // registration flags.
  EXPECT_TRUE(ConnectionsOverlap(1, enclosing.inputs, 1, enclosing.outputs));
  // A buffer-less connection takes no part.
  enclosing.input.pBuffer = 0;
  EXPECT_FALSE(ConnectionsOverlap(1, enclosing.inputs, 1, enclosing.outputs));
}

// Each rule applies only under its flag.
TEST(ApoBaseFlags, RulesFollowTheRegisteredFlags) {
  const APO_REG_PROPERTIES none = PropertiesWithFlags(APO_FLAG_NONE);
  // Offset 4000 keeps the buffers apart. These flags lack the in-place one, so an overlap would be
  // refused and hide the rule under test.
  Connections differentRates(FloatFormat(2, 48000), FloatFormat(2, 44100), 4000);
  BaseOnly loose(&none);
  EXPECT_EQ(differentRates.Lock(loose), S_OK);

  Connections shorterOutput(FloatFormat(2, 48000), FloatFormat(2, 48000), 4000, 480, 479);
  BaseOnly looseAgain(&none);
  EXPECT_EQ(shorterOutput.Lock(looseAgain), S_OK);

  // The same two connections that passed without flags now fail, each for its own reason: 48000
  // against 44100 breaks the rate match, while 479 output frames cannot hold the 480 input frames
  // at equal rates.
  const APO_REG_PROPERTIES rateOnly = PropertiesWithFlags(APO_FLAG_FRAMESPERSECOND_MUST_MATCH);
  BaseOnly rateBound(&rateOnly);
  EXPECT_EQ(differentRates.Lock(rateBound), APOERR_FORMAT_NOT_SUPPORTED);
  BaseOnly rateBoundAgain(&rateOnly);
  EXPECT_EQ(shorterOutput.Lock(rateBoundAgain), APOERR_INVALID_OUTPUT_MAXFRAMECOUNT);
}

TEST(ApoBaseLock, DerivedValidationDecidesLast) {
  const APO_REG_PROPERTIES properties = PropertiesWithFlags(0xF);
  Connections connections(FloatFormat(2, 48000), FloatFormat(2, 48000), 0);
  BaseOnly refusing(&properties, E_ACCESSDENIED);
  // This code comes only from BaseOnly's stored result, so getting it back shows that the derived
  // step was reached and that its answer was returned unchanged.
  EXPECT_EQ(connections.Lock(refusing), E_ACCESSDENIED);
  EXPECT_EQ(refusing.UnlockForProcess(), APOERR_ALREADY_UNLOCKED) << "a refused lock leaves the object unlocked";
}

}  // namespace
