// The effect's format objects and the wave-format rules they enforce, built straight from the
// module's sources (these rules cannot all be reached through the effect's own negotiation,
// which only ever makes float formats).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apo/host/media_type_object.h"
#include "test_media_type.h"

namespace {

// The first field is the plain wave format tag, 3 for float and 1 for PCM, followed by a tail the
// two share. kForeignSub has another tail as well, so it matches neither.
const GUID kFloatSub = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kPcmSub = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kForeignSub = {0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

// The reference points into the block's own bytes. With a plain 18-byte block only the Format part
// may be touched, since the later members lie past the end of the vector. It also becomes invalid
// when the vector is resized.
WAVEFORMATEXTENSIBLE& Fields(WaveFormat& format) {
  return *reinterpret_cast<WAVEFORMATEXTENSIBLE*>(format.bytes.data());
}

// Takes the format by value and returns the edited copy, so one base format can serve many table
// rows. A block shorter than the extensible struct is edited in a full-size copy and then cut back
// to its own length, so change may write to any member without running past the vector, though
// what it writes beyond the block is lost.
template <typename Change>
WaveFormat Changed(WaveFormat format, Change change) {
  if (format.bytes.size() < sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE full{};
    std::memcpy(&full, format.bytes.data(), format.bytes.size());
    change(full);
    std::memcpy(format.bytes.data(), &full, format.bytes.size());
  } else {
    change(Fields(format));
  }
  return format;
}

// Owns a format object made by the module's code.
class Made {
 public:
  Made(const WaveFormat& format, float rateOverride = 0.0f) {
    // A rateOverride of 0 leaves the rate of the block in force; another value is what the
    // uncompressed view then reports.
    result = MakeMediaType(format.header(), static_cast<UINT32>(format.bytes.size()), &pointer, rateOverride);
  }
  ~Made() {
    // The pointer stays null when the format is refused, as the invalid cases expect. Copying is
    // deleted because two owners would release the same reference twice.
    if (pointer != nullptr) pointer->Release();
  }
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  HRESULT result;
  IAudioMediaType* pointer = nullptr;
};

struct ValidityCase {
  const char* name;
  WaveFormat format;
  bool valid;
};

void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

// Float with 4096 channels at 384000 frames per second, with the given stored byte rate.
WaveFormat WideFloat(DWORD averageBytesPerSecond) {
  // 4096 channels of 4 bytes give a block align of 16384, which still fits its 16-bit field, while
  // the byte rate no longer fits 32 bits. That makes it possible to test the rate rule on a
  // wrapped value.
  return Changed(ExtensibleFormat(kFloatSub, 4096, 32, 32, 384000, 0),
                 [=](auto& f) { f.Format.nAvgBytesPerSec = averageBytesPerSecond; });
}

// The byte rate may differ by 5 % either way with the limits included. Around 192000 that is 9600,
// so 182400 and 201600 pass while 182399 and 201601 fail. Around 1996488704 it is 99824435.2,
// which puts the limits at 1896664268.8 and 2096313139.2, and the rows take the whole numbers on
// both sides of each.
std::vector<ValidityCase> ValidityCases() {
  const WaveFormat pcm = PcmFormat(16, 2, 48000);  // 192000 bytes per second
  // The base for the extensible rows. Its extra size is 22 bytes, so 21 is one too few, and its
  // container has 32 bits, so 33 valid bits are one too many. In the PCM row with 24 valid bits, a
  // block align of 6 would fit the valid bits, but the container counts: 2 * 32 / 8 = 8.
  const WaveFormat ext = ExtensibleFormat(kFloatSub, 2, 32, 32, 48000, 3);
  return {
      {"Pcm16", pcm, true},
      {"Pcm24", PcmFormat(24, 6, 44100), true},
      {"Pcm12Bits", PcmFormat(12, 2, 48000), false},
      {"PcmNoChannels", Changed(pcm, [](auto& f) { f.Format.nChannels = 0; }), false},
      {"PcmWrongBlockAlign", Changed(pcm, [](auto& f) { f.Format.nBlockAlign = 3; }), false},
      {"PcmByteRateFivePercentHigh", Changed(pcm, [](auto& f) { f.Format.nAvgBytesPerSec = 201600; }), true},
      {"PcmByteRateJustAboveFivePercent", Changed(pcm, [](auto& f) { f.Format.nAvgBytesPerSec = 201601; }), false},
      {"PcmByteRateFivePercentLow", Changed(pcm, [](auto& f) { f.Format.nAvgBytesPerSec = 182400; }), true},
      {"PcmByteRateJustBelowFivePercent", Changed(pcm, [](auto& f) { f.Format.nAvgBytesPerSec = 182399; }), false},
      {"Float32", FloatFormat(2, 48000), true},
      // 4096 channels of 32 bits at 384000: 6291456000 bytes per second, which the 32-bit field
      // holds as 6291456000 - 2^32 = 1996488704; the 5 % band is taken around that.
      {"WideFloatRateAsTheFieldHoldsIt", WideFloat(1996488704), true},
      {"WideFloatFivePercentHigh", WideFloat(2096313139), true},
      {"WideFloatJustAboveFivePercent", WideFloat(2096313140), false},
      {"WideFloatFivePercentLow", WideFloat(1896664269), true},
      {"WideFloatJustBelowFivePercent", WideFloat(1896664268), false},
      {"Float64", PlainFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 64, 48000), true},
      {"Float16Bits", PlainFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 16, 48000), false},
      {"ExtensibleFloat", ext, true},
      {"ExtensibleTooShortExtra", Changed(ext, [](auto& f) { f.Format.cbSize = 21; }), false},
      {"ExtensibleMoreValidBitsThanContainer", Changed(ext, [](auto& f) { f.Samples.wValidBitsPerSample = 33; }),
       false},
      {"ExtensiblePcmWrongBlockAlign",
       Changed(ExtensibleFormat(kPcmSub, 2, 32, 24, 48000, 3), [](auto& f) { f.Format.nBlockAlign = 6; }), false},
      {"ExtensibleForeignSubFormatSkipsTheRateRules",
       Changed(ExtensibleFormat(kForeignSub, 2, 32, 32, 48000, 3), [](auto& f) { f.Format.nBlockAlign = 1; }), true},
      {"OtherTagSkipsTheRules", Changed(pcm, [](auto& f) { f.Format.wFormatTag = 0x55; f.Format.nChannels = 0; }),
       true},
  };
}

class FormatValidityTest : public ::testing::TestWithParam<ValidityCase> {};

// The check function and the factory must agree: a block that IsFormatValid refuses also gives
// E_INVALIDARG from MakeMediaType, and no object.
TEST_P(FormatValidityTest, DecidesWhetherABlockCanBeStored) {
  const ValidityCase& c = GetParam();
  EXPECT_EQ(IsFormatValid(c.format.header(), static_cast<UINT32>(c.format.bytes.size())), c.valid);
  Made made(c.format);
  EXPECT_EQ(made.result, c.valid ? S_OK : E_INVALIDARG);
  EXPECT_EQ(made.pointer != nullptr, c.valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatValidityTest, ::testing::ValuesIn(ValidityCases()),
                         [](const ::testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

TEST(MediaTypeObject, StoringChecksSizeAndCopies) {
  // Starting from a non-null value shows that a refused call writes null to the output pointer
  // instead of leaving it alone.
  IAudioMediaType* type = reinterpret_cast<IAudioMediaType*>(1);
  const WaveFormat ext = ExtensibleFormat(kFloatSub, 2, 32, 32, 48000, 3);
  EXPECT_EQ(MakeMediaType(ext.header(), 39, &type, 0.0f), E_INVALIDARG) << "shorter than 18 + cbSize";
  EXPECT_EQ(type, nullptr);
  // 17 bytes do not even hold the 18-byte plain header, whereas the 39 above hold the header but
  // not the 22 extra bytes it announces.
  EXPECT_EQ(MakeMediaType(ext.header(), 17, &type, 0.0f), E_INVALIDARG);
  EXPECT_EQ(MakeMediaType(ext.header(), 40, nullptr, 0.0f), E_INVALIDARG);

  // PCM blocks are stored without extra bytes.
  WaveFormat pcm = PcmFormat(16, 2, 48000);
  // cbSize and the real length are raised together, 18 + 4 = 22, so the block is consistent and
  // passes the size check. The object must then report a cbSize of 0.
  Fields(pcm).Format.cbSize = 4;
  pcm.bytes.resize(22, 0xAB);
  Made made(pcm);
  ASSERT_EQ(made.result, S_OK);
  EXPECT_EQ(made.pointer->GetAudioFormat()->cbSize, 0);
  // Byte 2 is the low byte of nChannels, so the source now says 7 channels while the stored copy
  // must still say 2.
  pcm.bytes[2] = 7;  // the object holds its own copy
  EXPECT_EQ(made.pointer->GetAudioFormat()->nChannels, 2);

  // Without a block there is no format to report.
  IAudioMediaType* empty = nullptr;
  ASSERT_EQ(MakeMediaType(nullptr, 0, &empty, 0.0f), S_OK);
  EXPECT_EQ(empty->GetAudioFormat(), nullptr);
  UNCOMPRESSEDAUDIOFORMAT uncompressed{};
  // The output argument is valid here; E_POINTER comes from the missing block.
  EXPECT_EQ(empty->GetUncompressedAudioFormat(&uncompressed), E_POINTER);
  // Zero shows that the factory handed out exactly one reference.
  EXPECT_EQ(empty->Release(), 0u);
}

// For an extensible block the subformat decides, not the tag. A tag of 0 is reported as not
// compressed, in line with its role as a wildcard in IsEqual.
TEST(MediaTypeObject, CompressedMeansNeitherPcmNorFloat) {
  const struct {
    WaveFormat format;
    BOOL compressed;
  } cases[] = {
      {PcmFormat(16, 2, 48000), FALSE},
      {FloatFormat(2, 48000), FALSE},
      {ExtensibleFormat(kPcmSub, 2, 32, 24, 48000, 3), FALSE},
      {ExtensibleFormat(kForeignSub, 2, 32, 32, 48000, 3), TRUE},
      {Changed(PcmFormat(16, 2, 48000), [](auto& f) { f.Format.wFormatTag = 0x55; }), TRUE},
      {Changed(PcmFormat(16, 2, 48000), [](auto& f) { f.Format.wFormatTag = 0; }), FALSE},
  };
  for (const auto& c : cases) {
    Made made(c.format);
    ASSERT_EQ(made.result, S_OK);
    // 2 is neither TRUE nor FALSE, so the comparison fails if the method leaves the variable
    // unwritten.
    BOOL compressed = 2;
    ASSERT_EQ(made.pointer->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, c.compressed) << "tag " << c.format.header()->wFormatTag;
  }
  Made made(FloatFormat(2, 48000));
  EXPECT_EQ(made.pointer->IsCompressedFormat(nullptr), E_INVALIDARG);
}

TEST(MediaTypeObject, AnswersOnlyItsOwnInterfaces) {
  Made made(FloatFormat(2, 48000));
  ASSERT_EQ(made.result, S_OK);
  EXPECT_EQ(made.pointer->QueryInterface(IID_IAudioMediaType, nullptr), E_INVALIDARG);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(made.pointer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The pointer for IUnknown is the same as the media type pointer. The query added a reference,
  // so releasing it leaves the one that made owns.
  EXPECT_EQ(unknown, made.pointer);
  EXPECT_EQ(unknown->Release(), 1u);
  // A refused query must also set the output to null, which a non-null start makes visible.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(made.pointer->QueryInterface(IID_IAudioProcessingObject, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(MediaTypeObject, UncompressedViewOfPlainAndExtensibleBlocks) {
  Made pcm(PcmFormat(16, 2, 44100));
  UNCOMPRESSEDAUDIOFORMAT view{};
  ASSERT_EQ(pcm.pointer->GetUncompressedAudioFormat(&view), S_OK);
  EXPECT_EQ(view.guidFormatType, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(view.dwSamplesPerFrame, 2u);
  EXPECT_EQ(view.dwBytesPerSampleContainer, 2u);
  EXPECT_EQ(view.dwValidBitsPerSample, 16u);
  EXPECT_EQ(view.fFramesPerSecond, 44100.0f);
  // A plain block has no field for a channel mask, so the view reports zero.
  EXPECT_EQ(view.dwChannelMask, 0u);
  EXPECT_EQ(pcm.pointer->GetUncompressedAudioFormat(nullptr), E_POINTER);

  // The container is 32 / 8 = 4 bytes with 24 valid bits in it, so the two sizes must be reported
  // separately. The block itself says 48000 and the override is half a frame lower, a value the
  // block's integer field could not hold.
  Made padded(ExtensibleFormat(kPcmSub, 6, 32, 24, 48000, 0x3F), 47999.5f);
  ASSERT_EQ(padded.pointer->GetUncompressedAudioFormat(&view), S_OK);
  EXPECT_EQ(view.guidFormatType, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(view.dwSamplesPerFrame, 6u);
  EXPECT_EQ(view.dwBytesPerSampleContainer, 4u);
  EXPECT_EQ(view.dwValidBitsPerSample, 24u);
  EXPECT_EQ(view.fFramesPerSecond, 47999.5f) << "the override replaces the block's whole-number rate";
  EXPECT_EQ(view.dwChannelMask, 0x3Fu);
}

TEST(MediaTypeObject, MadeFromUncompressedKeepsTheExactRate) {
  IAudioMediaType* type = nullptr;
  EXPECT_EQ(MakeMediaTypeFromUncompressed(nullptr, &type), E_POINTER);
  // Two channels with 32 valid bits in a 4-byte container need no extensible block, so the plain
  // float tag is expected and the channel mask of 3 has no place in it.
  const UNCOMPRESSEDAUDIOFORMAT stereo = {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 44100.75f, 3};
  ASSERT_EQ(MakeMediaTypeFromUncompressed(&stereo, &type), S_OK);
  const WAVEFORMATEXTENSIBLE block = ReadFormat(type->GetAudioFormat());
  EXPECT_EQ(block.Format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
  EXPECT_EQ(block.Format.cbSize, 0);
  // The block holds whole frames per second, so 44100.75 is cut to 44100, and the byte rate
  // follows from the cut value. The object keeps the exact rate beside the block and returns it in
  // the uncompressed view.
  EXPECT_EQ(block.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(block.Format.nBlockAlign, 8);
  EXPECT_EQ(block.Format.nAvgBytesPerSec, 8u * 44100u);
  UNCOMPRESSEDAUDIOFORMAT view{};
  ASSERT_EQ(type->GetUncompressedAudioFormat(&view), S_OK);
  EXPECT_EQ(view.fFramesPerSecond, 44100.75f);
  type->Release();

  // Padding bits need the extensible block even for two channels.
  const UNCOMPRESSEDAUDIOFORMAT padded = {KSDATAFORMAT_SUBTYPE_PCM, 2, 4, 24, 48000.0f, 3};
  ASSERT_EQ(MakeMediaTypeFromUncompressed(&padded, &type), S_OK);
  const WAVEFORMATEXTENSIBLE extensible = ReadFormat(type->GetAudioFormat());
  EXPECT_EQ(extensible.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(extensible.Format.cbSize, 22);
  EXPECT_EQ(extensible.Samples.wValidBitsPerSample, 24);
  EXPECT_EQ(extensible.dwChannelMask, 3u);
  EXPECT_EQ(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  type->Release();
}

// ---- IsEqual -----------------------------------------------------------------------------------

struct EqualityCase {
  const char* name;
  WaveFormat mine;    // the block of the module's object (must be storable)
  WaveFormat theirs;  // any block of the other object, empty for none
  HRESULT expected;
  // The flags tell how far the comparison agreed: first the format types, then the format data,
  // then the user data. 0xE is the three bits together, and a full match is expected to set them
  // all.
  DWORD flags;
};

void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.name; }

// A zero field on either side acts as a wildcard. Different tags or subformats leave no flag set,
// different channel counts leave the type flag, and a different channel mask still leaves types
// and data, because the mask belongs to the extra bytes. The byte rate is cleared along with the
// sample rate in the rate rows, as it is derived from it and would differ by itself.
std::vector<EqualityCase> EqualityCases() {
  const WaveFormat pcm = PcmFormat(16, 2, 48000);
  const WaveFormat ext = ExtensibleFormat(kFloatSub, 6, 32, 32, 48000, 0x3F);
  const DWORD types = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  const DWORD typesAndData = types | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
  return {
      {"Identical", pcm, pcm, S_OK, 0xE},
      {"TheirRateIsAWildcard", pcm, Changed(pcm, [](auto& f) { f.Format.nSamplesPerSec = 0; f.Format.nAvgBytesPerSec = 0; }),
       S_OK, 0xE},
      {"MyRateIsAWildcard", Changed(pcm, [](auto& f) { f.Format.nSamplesPerSec = 0; f.Format.nAvgBytesPerSec = 0; }),
       pcm, S_OK, 0xE},
      // A zero only they have clears my side alone: their own derived fields still count.
      {"TheirChannelWildcardKeepsTheirDerivedFields", pcm, Changed(pcm, [](auto& f) { f.Format.nChannels = 0; }),
       S_FALSE, types},
      {"TheirFullChannelWildcard", pcm,
       Changed(pcm, [](auto& f) { f.Format.nChannels = 0; f.Format.nAvgBytesPerSec = 0; f.Format.nBlockAlign = 0; }),
       S_OK, 0xE},
      {"MyTagIsAWildcard", Changed(pcm, [](auto& f) { f.Format.wFormatTag = 0; }),
       Changed(pcm, [](auto& f) { f.Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; }), S_OK, 0xE},
      {"DifferentChannels", pcm, PcmFormat(16, 1, 48000), S_FALSE, types},
      {"DifferentTags", pcm, FloatFormat(2, 48000), S_FALSE, 0},
      {"PcmExtraSizeIsIgnored", pcm, Changed(pcm, [](auto& f) { f.Format.cbSize = 9; }), S_OK, 0xE},
      {"ExtensibleIdentical", ext, ext, S_OK, 0xE},
      {"DifferentSubFormats", ext, ExtensibleFormat(kPcmSub, 6, 32, 32, 48000, 0x3F), S_FALSE, 0},
      {"DifferentChannelMasks", ext, ExtensibleFormat(kFloatSub, 6, 32, 32, 48000, 0x33), S_FALSE, typesAndData},
      {"TheyHaveNoFormat", pcm, WaveFormat{}, S_FALSE, 0},
  };
}

class EqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(EqualityTest, ComparesWithWildcards) {
  const EqualityCase& c = GetParam();
  // My side goes through MakeMediaType and so must be a valid block. Their side uses the test's
  // own MediaType, because some rows need blocks the module refuses to store, such as PCM with no
  // channels.
  Made mine(c.mine);
  ASSERT_EQ(mine.result, S_OK);
  MediaType theirs(c.theirs);
  // Starts with bits that no case expects, so the flags must be overwritten even when nothing
  // matches.
  DWORD flags = 0xFFFF;
  EXPECT_EQ(mine.pointer->IsEqual(theirs.get(), &flags), c.expected);
  EXPECT_EQ(flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(Cases, EqualityTest, ::testing::ValuesIn(EqualityCases()),
                         [](const ::testing::TestParamInfo<EqualityCase>& info) { return info.param.name; });

TEST(MediaTypeEquality, SameObjectEmptyObjectsAndBadArguments) {
  Made made(FloatFormat(2, 48000));
  DWORD flags = 0;
  EXPECT_EQ(made.pointer->IsEqual(made.pointer, &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);
  EXPECT_EQ(made.pointer->IsEqual(nullptr, &flags), E_INVALIDARG);
  EXPECT_EQ(made.pointer->IsEqual(made.pointer, nullptr), E_INVALIDARG);

  IAudioMediaType* empty = nullptr;
  ASSERT_EQ(MakeMediaType(nullptr, 0, &empty, 0.0f), S_OK);
  MediaType alsoEmpty(WaveFormat{});
  // Two objects without a format count as fully equal, while one with a format and one without
  // share nothing and clear the flags.
  EXPECT_EQ(empty->IsEqual(alsoEmpty.get(), &flags), S_OK);
  EXPECT_EQ(flags, 0xEu);
  EXPECT_EQ(empty->IsEqual(made.pointer, &flags), S_FALSE);
  EXPECT_EQ(flags, 0u);
  empty->Release();
}

}  // namespace
