// Format negotiation of the loaded effect, as the audio engine asks it: only 32-bit float is
// accepted, 1 to 4096 channels, 10 to 384000 frames per second, both sides identical.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "module_harness.h"

namespace {

// The fields of a suggested block that differ from row to row. Sample width, block alignment and
// byte rate are not listed, because the test derives them from these and from the fixed 32-bit
// sample.
struct Suggestion {
  WORD tag;
  UINT32 size;  // 18 for a plain block, 40 for an extensible one
  WORD channels;
  DWORD framesPerSecond;
  DWORD channelMask;  // extensible blocks only
};

// One question to the effect and its answer. A row expecting S_FALSE must carry a suggestion,
// since the test dereferences it without checking. The other rows leave it empty.
struct NegotiationCase {
  const char* name;
  std::optional<WaveFormat> opposite;
  WaveFormat requested;
  HRESULT expected;
  std::optional<Suggestion> suggestion;  // for S_FALSE
};

// The two subformats differ only in their first field, the wave format tag: 3 for float, 1 for
// integer PCM. They build the blocks handed to the effect, while its answers are compared with the
// platform's own constant.
const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Six low bits, one speaker for each of the six channels of the opposite format that uses it.
constexpr DWORD kMask51 = 0x3F;

// The opposite side outranks the request: stereo at 48000 against six channels at 44100 must be
// answered with six channels, 44100 and the opposite's mask. Without an opposite, the request's
// own values are kept and only brought into range, so a rate of 5 becomes 10 and 5000 channels
// become 4096. An integer opposite leaves nothing to suggest, as both sides must be the same float
// format.
std::vector<NegotiationCase> NegotiationCases() {
  return {
      {"Pcm16StereoBecomesPlainFloat", std::nullopt, PcmFormat(16, 2, 44100), S_FALSE,
       Suggestion{WAVE_FORMAT_IEEE_FLOAT, 18, 2, 44100, 0}},
      {"FloatStereoIsTakenAsItIs", std::nullopt, FloatFormat(2, 48000), S_OK, std::nullopt},
      {"ChangedRequestAboveTwoChannelsIsExtensible", std::nullopt, PcmFormat(16, 3, 48000), S_FALSE,
       Suggestion{WAVE_FORMAT_EXTENSIBLE, 40, 3, 48000, 0}},
      // Two channels of plain float need no extensible block, so the request's mask is not kept.
      {"PaddedIntegerStereoBecomesPlainFloat", std::nullopt, ExtensibleFormat(kPcm, 2, 32, 24, 48000, 3), S_FALSE,
       Suggestion{WAVE_FORMAT_IEEE_FLOAT, 18, 2, 48000, 0}},
      {"PaddedIntegerQuadKeepsItsMask", std::nullopt, ExtensibleFormat(kPcm, 4, 32, 24, 48000, 0x33), S_FALSE,
       Suggestion{WAVE_FORMAT_EXTENSIBLE, 40, 4, 48000, 0x33}},
      {"StereoAgainstFloat51TakesTheOppositeLayout", ExtensibleFormat(kFloat, 6, 32, 32, 44100, kMask51),
       FloatFormat(2, 48000), S_FALSE, Suggestion{WAVE_FORMAT_EXTENSIBLE, 40, 6, 44100, kMask51}},
      {"MatchingOppositeIsAccepted", FloatFormat(2, 48000), FloatFormat(2, 48000), S_OK, std::nullopt},
      {"IntegerOppositeIsRefused", PcmFormat(16, 2, 48000), FloatFormat(2, 48000), APOERR_FORMAT_NOT_SUPPORTED,
       std::nullopt},
      {"IntegerOppositeRefusesEvenAnIntegerRequest", PcmFormat(16, 2, 48000), PcmFormat(16, 2, 48000),
       APOERR_FORMAT_NOT_SUPPORTED, std::nullopt},
      {"RateFiveRisesToTen", std::nullopt, FloatFormat(2, 5), S_FALSE,
       Suggestion{WAVE_FORMAT_IEEE_FLOAT, 18, 2, 10, 0}},
      {"RateTenIsAccepted", std::nullopt, FloatFormat(2, 10), S_OK, std::nullopt},
      {"Rate384000IsAccepted", std::nullopt, FloatFormat(2, 384000), S_OK, std::nullopt},
      {"Rate500000FallsTo384000", std::nullopt, FloatFormat(2, 500000), S_FALSE,
       Suggestion{WAVE_FORMAT_IEEE_FLOAT, 18, 2, 384000, 0}},
      {"NoChannelsBecomeOne", std::nullopt, FloatFormat(0, 48000), S_FALSE,
       Suggestion{WAVE_FORMAT_IEEE_FLOAT, 18, 1, 48000, 0}},
      {"FiveThousandChannelsBecome4096", std::nullopt, FloatFormat(5000, 48000), S_FALSE,
       Suggestion{WAVE_FORMAT_EXTENSIBLE, 40, 4096, 48000, 0}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. It makes a failure show the row's name instead of raw bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class FormatNegotiationTest : public ModuleTest, public ::testing::WithParamInterface<NegotiationCase> {};

// Both directions follow the same rule.
TEST_P(FormatNegotiationTest, InputAndOutputAnswerAlike) {
  const NegotiationCase& c = GetParam();
  // The effect is created but not initialised: negotiation has to answer before Initialize is
  // called.
  Effect effect;
  ASSERT_TRUE(effect.created());
  MediaType opposite;
  if (c.opposite) *opposite.out() = NewMediaType(*c.opposite);
  MediaType requested(c.requested);

  for (bool output : {true, false}) {
    SCOPED_TRACE(output ? "IsOutputFormatSupported" : "IsInputFormatSupported");
    // A non-null marker, so that the null expected after a refusal can only come from the call
    // having cleared the pointer.
    IAudioMediaType* supported = reinterpret_cast<IAudioMediaType*>(0x1);
    const HRESULT hr = output ? effect.apo->IsOutputFormatSupported(opposite.get(), requested.get(), &supported)
                              : effect.apo->IsInputFormatSupported(opposite.get(), requested.get(), &supported);
    // A wrong result ends the test here, because the branches below choose by hr what to read and
    // release.
    ASSERT_EQ(hr, c.expected);
    if (FAILED(hr)) {
      EXPECT_EQ(supported, nullptr);
      continue;
    }
    ASSERT_NE(supported, nullptr);
    if (hr == S_OK) {
      EXPECT_EQ(supported, requested.get()) << "an accepted request comes back as the same object";
      // Even when the same object comes back, it carries a reference of its own, which the caller
      // must give up.
      supported->Release();
      continue;
    }
    ASSERT_NE(supported, requested.get());
    const Suggestion& expected = *c.suggestion;
    const WAVEFORMATEX* block = supported->GetAudioFormat();
    ASSERT_NE(block, nullptr);
    const WAVEFORMATEXTENSIBLE format = ReadFormat(block);
    EXPECT_EQ(format.Format.wFormatTag, expected.tag);
    // cbSize counts the bytes after the 18-byte header: 0 gives the plain block's 18, and 22 gives
    // the extensible one's 40.
    EXPECT_EQ(sizeof(WAVEFORMATEX) + format.Format.cbSize, expected.size);
    EXPECT_EQ(format.Format.nChannels, expected.channels);
    EXPECT_EQ(format.Format.nSamplesPerSec, expected.framesPerSecond);
    EXPECT_EQ(format.Format.wBitsPerSample, 32);
    EXPECT_EQ(format.Format.nBlockAlign, 4u * expected.channels);
    // Four bytes per sample, so six channels at 44100 give 24 * 44100 = 1058400. The largest
    // product in the table, 4 * 4096 * 48000 = 786432000, still fits in 32 bits; 4096 channels at
    // 384000 would not.
    EXPECT_EQ(format.Format.nAvgBytesPerSec, 4u * expected.channels * expected.framesPerSecond);
    // A plain block ends after its 18 bytes, so the subformat, valid bits and mask exist only
    // behind the extensible tag.
    if (expected.tag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(format.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
      EXPECT_EQ(format.Samples.wValidBitsPerSample, 32);
      EXPECT_EQ(format.dwChannelMask, expected.channelMask);
    }
    UNCOMPRESSEDAUDIOFORMAT uncompressed{};
    ASSERT_EQ(supported->GetUncompressedAudioFormat(&uncompressed), S_OK);
    EXPECT_EQ(uncompressed.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(uncompressed.dwSamplesPerFrame, expected.channels);
    EXPECT_EQ(uncompressed.dwBytesPerSampleContainer, 4u);
    EXPECT_EQ(uncompressed.dwValidBitsPerSample, 32u);
    // The rates in the table are whole numbers below 2^24, which a float holds exactly, so plain
    // equality is enough.
    EXPECT_EQ(uncompressed.fFramesPerSecond, static_cast<float>(expected.framesPerSecond));
    // The suggestion is itself acceptable: asking again with it changes nothing.
    IAudioMediaType* again = nullptr;
    EXPECT_EQ(effect.apo->IsOutputFormatSupported(opposite.get(), supported, &again), S_OK);
    EXPECT_EQ(again, supported);
    if (again != nullptr) again->Release();
    supported->Release();
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, FormatNegotiationTest, ::testing::ValuesIn(NegotiationCases()),
                         [](const ::testing::TestParamInfo<NegotiationCase>& info) { return info.param.name; });

using FormatQuestionTest = ModuleTest;

TEST_F(FormatQuestionTest, NullRequestOrOutPointerIsRefused) {
  Effect effect;
  ASSERT_TRUE(effect.created());
  MediaType requested(FloatFormat(2, 48000));
  IAudioMediaType* supported = nullptr;
  // The null opposite is legal here and not what is refused. Each pair of calls has one other
  // null: first the request, then the out pointer.
  EXPECT_EQ(effect.apo->IsOutputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
  EXPECT_EQ(effect.apo->IsInputFormatSupported(nullptr, nullptr, &supported), E_POINTER);
  EXPECT_EQ(effect.apo->IsOutputFormatSupported(nullptr, requested.get(), nullptr), E_POINTER);
  EXPECT_EQ(effect.apo->IsInputFormatSupported(nullptr, requested.get(), nullptr), E_POINTER);
}

// The suggestion object's comparison treats zero fields as wildcards.
TEST_F(FormatQuestionTest, SuggestionComparesWithWildcards) {
  Effect effect;
  ASSERT_TRUE(effect.created());
  MediaType requested(PcmFormat(16, 2, 44100));
  MediaType suggestion;
  // An integer request is never returned as it is, so S_FALSE guarantees that the object compared
  // below is the effect's own and not the test's.
  ASSERT_EQ(effect.apo->IsOutputFormatSupported(nullptr, requested.get(), suggestion.out()), S_FALSE);
  IAudioMediaType* made = suggestion.get();

  DWORD flags = 0xFFFF;
  // The flags start with more bits set than the answer has, so the call must overwrite them and
  // not merely add to them. 0xE is the bits 2, 4 and 8 together.
  EXPECT_EQ(made->IsEqual(made, &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);

  WaveFormat noRate = FloatFormat(2, 44100);
  WAVEFORMATEX* header = reinterpret_cast<WAVEFORMATEX*>(noRate.bytes.data());
  // Both rate fields are cleared, since the byte rate follows from the frame rate, and this is
  // done before the media type is built from the block.
  header->nSamplesPerSec = 0;
  header->nAvgBytesPerSec = 0;
  MediaType anyRate(noRate);
  EXPECT_EQ(made->IsEqual(anyRate.get(), &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);

  // One channel against two: neither is zero, so no wildcard applies. The types still agree, which
  // leaves that single bit.
  MediaType mono(FloatFormat(1, 44100));
  EXPECT_EQ(made->IsEqual(mono.get(), &flags), S_FALSE);
  EXPECT_EQ(flags, static_cast<DWORD>(AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES));

  // Channels and rate match the suggestion, yet a different sample type leaves no bit set at all.
  MediaType integer(PcmFormat(16, 2, 44100));
  EXPECT_EQ(made->IsEqual(integer.get(), &flags), S_FALSE);
  EXPECT_EQ(flags, 0u);

  EXPECT_EQ(made->IsEqual(nullptr, &flags), E_INVALIDARG);
  EXPECT_EQ(made->IsEqual(mono.get(), nullptr), E_INVALIDARG);

  BOOL compressed = TRUE;
  EXPECT_EQ(made->IsCompressedFormat(&compressed), S_OK);
  EXPECT_EQ(compressed, FALSE);
}

TEST_F(FormatQuestionTest, RegistrationPropertiesCarryTheWholeRecord) {
  Effect effect;
  ASSERT_TRUE(effect.created());
  EXPECT_EQ(effect.apo->GetRegistrationProperties(nullptr), E_POINTER);
  APO_REG_PROPERTIES* properties = nullptr;
  ASSERT_EQ(effect.apo->GetRegistrationProperties(&properties), S_OK);
  ASSERT_NE(properties, nullptr);
  // 1076 bytes of record and 16 per interface: the sanitizer build checks that the whole of it is
  // inside the block.
  static_assert(sizeof(APO_REG_PROPERTIES) == 1076 + 16);
  // The copy is not looked at afterwards. Its purpose is to read every byte of the record, which a
  // block allocated too short would not survive under the sanitizer.
  std::vector<BYTE> copy(sizeof(APO_REG_PROPERTIES));
  std::memcpy(copy.data(), properties, copy.size());
  EXPECT_EQ(properties->clsid, kEffectClsid);
  EXPECT_EQ(static_cast<DWORD>(properties->Flags), 0xFu);
  EXPECT_EQ(WideString(properties->szFriendlyName), WIDE("CTARVOKQXAPOGFX"));
  EXPECT_FALSE(WideString(properties->szCopyrightInfo).empty());
  EXPECT_EQ(properties->u32MajorVersion, 1u);
  EXPECT_EQ(properties->u32MinorVersion, 0u);
  EXPECT_EQ(properties->u32MinInputConnections, 1u);
  EXPECT_EQ(properties->u32MaxInputConnections, 1u);
  EXPECT_EQ(properties->u32MinOutputConnections, 1u);
  EXPECT_EQ(properties->u32MaxOutputConnections, 1u);
  EXPECT_EQ(properties->u32MaxInstances, 0xFFFFFFFFu);
  EXPECT_EQ(properties->u32NumAPOInterfaces, 1u);
  EXPECT_EQ(properties->iidAPOInterfaceList[0], IID_IAudioProcessingObject);
  // The record is allocated for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(properties);
}

}  // namespace
