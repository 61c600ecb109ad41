// The stored preset format: parsing, the queries the engine makes, and the writer that tools and
// tests build presets with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "tests/settings/preset_blocks.h"

// ---- Allocation tracking -----------------------------------------------------------------------
// The parser must not allocate more than the block justifies; the largest single request made
// while tracking is on shows it. A load's copy of the taps can be made to fail.
namespace {
// Runs preset blocks through the parser, the per-channel queries and the gain and sample encoders.
// A table covers single parse outcomes, and separate tests cover load results, reuse of a Preset,
// truncation at each length, random bytes and the size of memory requests. Blocks mostly come from
// the writer and are then changed byte by byte where the writer would not produce the wanted
// damage. For the memory checks the global allocation functions are replaced, and these
// thread-local variables steer them: tracking records the largest request, and a one-shot flag
// makes one request fail.
thread_local bool trackAllocations = false;
thread_local size_t largestAllocation = 0;
thread_local bool failNextAllocation = false;

// Does the work for the replaced operator new forms. The fail flag is cleared before the throw so
// that exactly one request fails. A request of 0 asks malloc for 1 byte, because malloc(0) may
// return null and that would look like exhausted memory.
void* CountedAllocate(size_t size) {
  if (failNextAllocation) {
    failNextAllocation = false;
    throw std::bad_alloc();
  }
  // Recorded before malloc runs, so a huge request counts even if malloc refuses it.
  if (trackAllocations && size > largestAllocation) largestAllocation = size;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Declare it after the block and the preset under test, so that only the parse is measured.
// Starting one resets the maximum and ending one stops tracking, so probes must not be nested.
struct AllocationProbe {
  AllocationProbe() {
    largestAllocation = 0;
    trackAllocations = true;
  }
  ~AllocationProbe() { trackAllocations = false; }
};
}  // namespace

// The replacements pair malloc with free consistently; GCC still reports the inlined library
// calls as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) { return CountedAllocate(size); }
// The replacements hold for the whole program, not just this test, but the flags are thread-local
// and so affect only the thread that set them. The array and sized forms are replaced along with
// the plain ones so that memory from malloc does not reach a library's own delete.
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using namespace preset_blocks;

// What a query of one channel must answer after the parse.
struct Probe {
  int channel;
  // An empty optional here or in gain leaves that question unasked.
  std::optional<bool> bypassed;
  std::optional<double> gain;
  uint32_t rate = 0;          // 0: no filter query
  int loadedSamples = -1;     // -1: LoadChannelFilter fails
  std::vector<std::pair<int, int32_t>> taps = {};  // (index, value) of the loaded taps
};

struct PresetCase {
  const char* name;
  std::vector<BYTE> block;
  bool valid;
  // Records kept after the parse: 0 for an invalid preset, and 2 when two chunks name the same
  // channel.
  size_t channels;
  std::optional<double> masterGain;
  std::vector<Probe> probes;
};

constexpr double kMinus12Db = 0.25118864315095796;  // 10^(-12/20)
constexpr double kPlus12Db = 3.9810717055349722;    // 10^(12/20)

std::vector<PresetCase> Cases() {
  std::vector<PresetCase> cases;
  cases.push_back({"CountZeroIsValidWithMasterGainFromHeader", Block({}, 0), true, 0, kMinus12Db,
                   {{0, false, 1.0, 48000, -1}, {1, false, 1.0, 48000, -1}}});
  // Both records are kept, but queries stop at the first: the top gain and the bypass flag of the
  // second must not show.
  cases.push_back({"TwoChunksForChannelZeroOnlyFirstCounts",
                   Block({Channel(0, {RampFilter(48000, 100)}, 0, 0),
                          Channel(0, {RampFilter(48000, 9000)}, 0xFFFFFFFFu, 1)}),
                   true, 2, 1.0,
                   {{0, false, kMinus12Db, 48000, 1024, {{0, 100}, {1023, 1123}}}}});
  cases.push_back({"NoFilterForTheStreamRate",
                   Block({Channel(0, {RampFilter(44100, 1), RampFilter(48000, 2)})}), true, 1, {},
                   {{0, false, 1.0, 96000, -1},
                    {0, {}, {}, 44100, 1024, {{0, 1}}},
                    {0, {}, {}, 48000, 1024, {{0, 2}}}}});
  cases.push_back({"FirstFilterOfARateWins",
                   Block({Channel(1, {RampFilter(48000, 5), RampFilter(48000, 7)})}), true, 1, {},
                   {{1, false, 1.0, 48000, 1024, {{0, 5}}}, {0, false, 1.0, 48000, -1}}});
  {
    std::vector<BYTE> samples = EncodeSamples24(Ramp(1024, 3).data(), 1024);
    samples.push_back(0x55);  // 3073 bytes: the trailing byte is ignored
    cases.push_back({"ByteCount3073Loads1024Samples",
                     Block({Channel(0, {RawFilter(48000, 0, samples)})}), true, 1, {},
                     {{0, false, 1.0, 48000, 1024, {{0, 3}, {1023, 1026}}}}});
  }
  cases.push_back({"Format1LoadsNothing",
                   Block({Channel(0, {RawFilter(48000, 1, std::vector<BYTE>(3072, 0))})}), true, 1,
                   {}, {{0, false, 1.0, 48000, -1}}});
  // Seven bytes hold two whole 3-byte samples; the left-over 9 is dropped.
  cases.push_back({"ShortFilterLoadsWhatItHas",
                   Block({Channel(0, {RawFilter(48000, 0, Bytes({1, 0, 0, 2, 0, 0, 9}))})}), true,
                   1, {}, {{0, false, 1.0, 48000, 2, {{0, 1}, {1, 2}}}}});
  // The last channel still has its whole 44100 filter, so the preset stays valid and only the
  // 48000 load on that channel fails.
  cases.push_back({"TruncatedLastFilterOfLastChannelEndsItsListSilently",
                   Truncated(Block({Channel(0, {RampFilter(48000, 1)}),
                                    Channel(1, {RampFilter(44100, 2), RampFilter(48000, 3)})}),
                             1),
                   true, 2, {},
                   {{1, false, 1.0, 44100, 1024, {{0, 2}}}, {1, {}, {}, 48000, -1},
                    {0, false, 1.0, 48000, 1024, {{0, 1}}}}});
  {
    // Channel 0's second filter loses its last byte; channel 1 then starts one byte early.
    std::vector<BYTE> first = Block({Channel(0, {RampFilter(44100, 1), RampFilter(48000, 2)})});
    std::vector<BYTE> second = Block({Channel(1, {RampFilter(48000, 3)})});
    std::vector<BYTE> block(first.begin(), first.end() - 1);
    block.insert(block.end(), second.begin() + kPresetHeaderBytes, second.end());
    // The shortened filter still claims 3072 bytes and so takes the t of the next channel's tag.
    // The next tag is then read from the k onwards and does not match, so the second channel that
    // the count promises is not found.
    cases.push_back({"TruncationInAnEarlierChannelInvalidatesThePreset", WithCount(block, 2),
                     false, 0, {}, {{0, false, 1.0, 44100, -1}}});
  }
  cases.push_back({"ChannelChunkWithoutFilterIsInvalid", Block({Channel(0, {})}), false, 0, {}, {}});
  cases.push_back({"HeaderMode0ParsesLike1", Block({Channel(0, {RampFilter(48000, 1)})}, kUnityMasterGainCode, 0),
                   true, 1, 1.0, {{0, false, 1.0, 48000, 1024}}});
  cases.push_back({"HeaderMode2IsInvalid", Block({}, kUnityMasterGainCode, 2), false, 0, {}, {}});
  cases.push_back({"HeaderModeMaxIsInvalid", Block({}, kUnityMasterGainCode, 0xFFFFFFFFu), false, 0, {}, {}});
  cases.push_back({"GainCodeZeroIsMinus12Db", Block({Channel(0, {RampFilter(48000, 0)}, 0)}), true,
                   1, {}, {{0, false, kMinus12Db}}});
  cases.push_back({"GainCodeMaxIsPlus12Db", Block({Channel(0, {RampFilter(48000, 0)}, 0xFFFFFFFFu)}),
                   true, 1, {}, {{0, false, kPlus12Db}}});
  // The exact middle would be 2147483647.5, so on an even scale from -12 to 12 dB this code lies
  // about 2.8e-9 dB below 0. The resulting gain error of about 3.2e-10 is within the tolerance of
  // 1e-9.
  cases.push_back({"GainCodeMidIsUnity", Block({Channel(0, {RampFilter(48000, 0)}, 0x7FFFFFFFu)}),
                   true, 1, {}, {{0, false, 1.0}}});
  cases.push_back({"MasterGainCodeZeroIsMinus12Db", Block({}, 0), true, 0, kMinus12Db, {}});
  // Master codes end at 0 dB, so the largest code means unity here, where for a channel it means
  // 12 dB.
  cases.push_back({"MasterGainCodeMaxIsUnity", Block({}, 0xFFFFFFFFu), true, 0, 1.0, {}});
  // A bypass byte of 2 counts as bypassed just as 1 does, and the channel's gain is still
  // answered.
  cases.push_back({"BypassedChannel",
                   Block({Channel(1, {RampFilter(48000, 0)}, kUnityChannelGainCode, 2)}), true, 1,
                   {}, {{1, true, 1.0}, {0, false, 1.0}}});
  // Samples are stored low byte first, and the top bit of the third byte is the sign: FF FF 7F is
  // 8388607, 00 00 80 is -8388608 and 56 34 12 is 0x123456.
  cases.push_back({"TwentyFourBitDecodings",
                   Block({Channel(0, {RawFilter(48000, 0,
                                               Bytes({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF,
                                                      0xFF, 0xFF, 0x01, 0x00, 0x00, 0x56, 0x34,
                                                      0x12}))})}),
                   true, 1, {},
                   {{0, false, 1.0, 48000, 5,
                     {{0, 8388607}, {1, -8388608}, {2, -1}, {3, 1}, {4, 0x123456}}}}});
  cases.push_back({"BytesAfterTheLastChannelAreIgnored",
                   [] {
                     std::vector<BYTE> block = Block({Channel(0, {RampFilter(48000, 1)})});
                     // The added bytes begin like a channel chunk, but the header counts one
                     // channel, so they are not parsed as a second.
                     block.insert(block.end(), {'t', 'k', 'c', 'p', 0, 1});
                     return block;
                   }(),
                   true, 1, {}, {{0, false, 1.0, 48000, 1024}}});
  cases.push_back({"CountLargerThanTheChunksIsInvalid",
                   WithCount(Block({Channel(0, {RampFilter(48000, 1)})}), 0xFFFFFFFFu), false, 0,
                   {}, {}});
  cases.push_back({"ByteCountBeyondTheBlockFailsThatFilter",
                   [] {
                     std::vector<BYTE> block = Block({Channel(0, {RawFilter(48000, 0, Bytes({1, 2, 3}))})});
                     // Offset 16 + 10 + 9 = 35 is the filter's byte count. It now claims
                     // 4294967295 bytes where 3 follow, and as this is the channel's only filter,
                     // the preset is invalid.
                     PutU32(block, kPresetHeaderBytes + kChannelChunkBytes + 9, 0xFFFFFFFFu);
                     return block;
                   }(),
                   false, 0, {}, {}});
  cases.push_back({"EmptyBlock", {}, false, 0, {}, {}});
  cases.push_back({"ShortTag", Bytes({'t', 'k', 'n'}), false, 0, {}, {}});
  cases.push_back({"WrongTag", [] {
                     std::vector<BYTE> block = Block({});
                     block[0] = 'T';
                     return block;
                   }(), false, 0, {}, {}});
  cases.push_back({"WrongChannelTag", [] {
                     std::vector<BYTE> block = Block({Channel(0, {RampFilter(48000, 1)})});
                     block[kPresetHeaderBytes + 3] = 'x';
                     return block;
                   }(), false, 0, {}, {}});
  cases.push_back({"HeaderOneByteShort", Truncated(Block({}), 1), false, 0, {}, {}});
  return cases;
}

class PresetTable : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetTable, ParsesAndAnswersQueries) {
  const PresetCase& c = GetParam();
  // An exact-size heap copy, so that a read past the end is caught by AddressSanitizer.
  std::vector<BYTE> heap(c.block);
  Preset preset;
  EXPECT_EQ(preset.ParsePreset(heap.empty() ? nullptr : heap.data(), heap.size()), c.valid);
  EXPECT_EQ(preset.invalid, !c.valid);
  EXPECT_EQ(preset.channels.size(), c.channels);
  if (c.masterGain) {
    EXPECT_NEAR(preset.MasterGain(), *c.masterGain, 1e-9);
  }
  for (const Probe& probe : c.probes) {
    SCOPED_TRACE("channel " + std::to_string(probe.channel) + " rate " + std::to_string(probe.rate));
    if (probe.bypassed) {
      EXPECT_EQ(preset.IsChannelBypassed(probe.channel), *probe.bypassed);
    }
    if (probe.gain) {
      EXPECT_NEAR(preset.ChannelGain(probe.channel), *probe.gain, 1e-9);
    }
    if (probe.rate == 0) continue;
    ImpulseResponse ir;
    ir.sampleRate = probe.rate;
    const bool loaded = static_cast<bool>(preset.LoadChannelFilter(probe.channel, ir));
    EXPECT_EQ(loaded, probe.loadedSamples >= 0);
    if (!loaded) continue;
    EXPECT_EQ(ir.sampleRate, probe.rate);
    EXPECT_EQ(ir.sampleCount, probe.loadedSamples);
    ASSERT_EQ(ir.samples.size(), static_cast<size_t>(probe.loadedSamples));
    for (const auto& [index, value] : probe.taps) EXPECT_EQ(ir.samples[index], value) << index;
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PresetTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PresetCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Preset, NewPresetIsAValidPresetWithoutChannels) {
  Preset preset;
  EXPECT_FALSE(preset.invalid);
  EXPECT_EQ(preset.tag, kPresetHeaderTag);
  EXPECT_EQ(preset.headerMode, 1u);
  EXPECT_DOUBLE_EQ(preset.MasterGain(), 1.0);
  EXPECT_DOUBLE_EQ(preset.ChannelGain(0), 1.0);
  ImpulseResponse ir;
  ir.sampleRate = 48000;
  EXPECT_FALSE(preset.LoadChannelFilter(0, ir));
}

// Each way a load can find nothing to copy says so, and leaves the caller's response as it was.
TEST(Preset, FilterLoadSaysWhyNothingWasCopied) {
  const std::vector<BYTE> block =
      Block({Channel(0, {RampFilter(48000, 1), RawFilter(44100, 1, std::vector<BYTE>(3072, 0))})});
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(block.data(), block.size()));
  struct Case {
    int channel;
    uint32_t rate;
    bool failAllocation;
    FilterLoad expected;
  };
  for (const Case& c : {Case{0, 48000, false, FilterLoad::kLoaded}, Case{1, 48000, false, FilterLoad::kNoRecord},
                        Case{0, 96000, false, FilterLoad::kNoFilterForRate},
                        Case{0, 44100, false, FilterLoad::kFormatNotLoadable},
                        Case{0, 48000, true, FilterLoad::kOutOfMemory}}) {
    SCOPED_TRACE("channel " + std::to_string(c.channel) + " rate " + std::to_string(c.rate));
    ImpulseResponse ir;
    ir.sampleRate = c.rate;
    ir.sampleCount = 3;
    ir.samples = {7, 8, 9};
    // Set only now, because building the trace text and the samples above may allocate and would
    // use up the failure.
    failNextAllocation = c.failAllocation;
    const FilterLoad result = preset.LoadChannelFilter(c.channel, ir);
    // A load that returns before it copies leaves the flag set, and the next allocation on this
    // thread would then throw.
    failNextAllocation = false;
    EXPECT_EQ(result.Value(), c.expected.Value());
    EXPECT_EQ(static_cast<bool>(result), c.expected == FilterLoad::kLoaded);
    if (result) {
      EXPECT_EQ(ir.sampleCount, 1024);
      EXPECT_EQ(ir.samples[0], 1);
      continue;
    }
    EXPECT_EQ(ir.sampleRate, c.rate);
    EXPECT_EQ(ir.sampleCount, 3);
    // The samples 7, 8, 9 must survive even the row that runs out of memory, so a load has to
    // obtain its memory before it writes to the response.
    EXPECT_EQ(ir.samples, (std::vector<int32_t>{7, 8, 9}));
  }
}

TEST(Preset, TagsAreReadBigEndian) {
  const std::vector<BYTE> block = Block({});
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "tknp");
  // The letters t, k, n, p are 74 6B 6E 70, so the first stored byte is the highest. Counts are
  // stored the other way round, low byte first, as PutU32 writes them.
  EXPECT_EQ(kPresetHeaderTag, 0x746B6E70u);
}

TEST(Preset, ValidParseReplacesEarlierChannelsAndFailureClearsThem) {
  Preset preset;
  const std::vector<BYTE> two = Block({Channel(0, {RampFilter(48000, 1)}), Channel(1, {RampFilter(48000, 2)})});
  ASSERT_TRUE(preset.ParsePreset(two.data(), two.size()));
  const std::vector<BYTE> one = Block({Channel(1, {RampFilter(48000, 3)})});
  ASSERT_TRUE(preset.ParsePreset(one.data(), one.size()));
  ASSERT_EQ(preset.channels.size(), 1u);
  // The first record of the earlier block was channel 0, so a 1 here shows that the list was
  // replaced and not extended.
  EXPECT_EQ(preset.channels[0].channel, 1);
  // A channel chunk that fails leaves no half-parsed records behind.
  const std::vector<BYTE> bad = WithCount(two, 3);
  // Both channels parse before the third is found missing, so there are records to clear.
  EXPECT_FALSE(preset.ParsePreset(bad.data(), bad.size()));
  EXPECT_TRUE(preset.invalid);
  EXPECT_TRUE(preset.channels.empty());
}

// Every prefix of a preset whose last channel has one filter is invalid, except the whole block.
TEST(Preset, EveryTruncationOfAPresetFails) {
  const std::vector<BYTE> full =
      Block({Channel(0, {RampFilter(44100, 1, 16), RampFilter(48000, 2, 16)}), Channel(1, {RampFilter(48000, 3, 16)})}, 12345);
  // The full block is 219 bytes. Cuts inside channel 0's second filter fail as well: the filter
  // list may end there, but the count still asks for a second channel.
  for (size_t length = 0; length <= full.size(); ++length) {
    std::vector<BYTE> prefix(full.begin(), full.begin() + length);
    Preset preset;
    EXPECT_EQ(preset.ParsePreset(prefix.empty() ? nullptr : prefix.data(), length), length == full.size())
        << length;
  }
}

// Random blocks, and valid presets with random bytes changed: the parser answers without reading
// outside the block (checked by AddressSanitizer on the exact-size copies) and a valid answer
// always describes records that the block can hold.
TEST(Preset, ArbitraryBytesNeverReadOutsideTheBlock) {
  std::mt19937 random(20240601u);
  const std::vector<BYTE> base = Block({Channel(0, {RampFilter(48000, 1, 8)}), Channel(1, {RampFilter(44100, 2, 8)})});
  int validCount = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<BYTE> block;
    // Three rounds of every four start from the 110-byte valid block with one to three bytes
    // overwritten, and one of those three is also cut at a random length. The fourth round is up
    // to 63 random bytes.
    if (round % 4 != 3) {
      block = base;
      const int edits = 1 + static_cast<int>(random() % 3);
      for (int e = 0; e < edits; ++e) block[random() % block.size()] = static_cast<BYTE>(random());
      if (round % 4 == 0) block.resize(random() % (block.size() + 1));
    } else {
      block.resize(random() % 64);
      for (BYTE& b : block) b = static_cast<BYTE>(random());
    }
    Preset preset;
    const bool valid = preset.ParsePreset(block.empty() ? nullptr : block.data(), block.size());
    EXPECT_EQ(preset.invalid, !valid);
    if (!valid) continue;
    ++validCount;
    // Adds up the heads and samples of everything that was parsed. A sum above the block size
    // would mean records that overlap or were made up.
    size_t stored = kPresetHeaderBytes;
    for (const ChannelPreset& channel : preset.channels) {
      EXPECT_FALSE(channel.filters.empty());
      stored += kChannelChunkBytes;
      for (const FilterData& filter : channel.filters) {
        EXPECT_EQ(filter.bytes.size(), filter.byteCount);
        stored += kFilterChunkBytes + filter.byteCount;
      }
    }
    EXPECT_LE(stored, block.size());
  }
  // The mutated presets must exercise the valid path too, or the checks above prove little.
  EXPECT_GT(validCount, 100);
}

TEST(Preset, HugeCountsAllocateNothingLarge) {
  {
    std::vector<BYTE> block = Block({Channel(0, {RawFilter(48000, 0, Bytes({1, 2, 3}))})});
    // The block has 42 bytes but its filter now claims about 4 GB; reserving memory before
    // checking the claim would show as a request above 256 bytes.
    PutU32(block, kPresetHeaderBytes + kChannelChunkBytes + 9, 0xFFFFFFFFu);
    Preset preset;
    AllocationProbe probe;
    EXPECT_FALSE(preset.ParsePreset(block.data(), block.size()));
    EXPECT_LE(largestAllocation, 256u);
  }
  {
    // A list reserved by the header's count would show here: 4294967295 channels are announced and
    // none follow.
    const std::vector<BYTE> block = WithCount(Block({}), 0xFFFFFFFFu);
    Preset preset;
    AllocationProbe probe;
    EXPECT_FALSE(preset.ParsePreset(block.data(), block.size()));
    EXPECT_LE(largestAllocation, 256u);
  }
  {
    // A valid preset copies its samples once and plans the taps of its usable filter once:
    // nothing bigger than the block or one filter's decoded taps is asked for.
    const std::vector<BYTE> block = Block({Channel(0, {RampFilter(48000, 1)})});
    Preset preset;
    AllocationProbe probe;
    EXPECT_TRUE(preset.ParsePreset(block.data(), block.size()));
    // The block is 3111 bytes and 1024 decoded taps take 4096, so the limit is 4096.
    EXPECT_LE(largestAllocation, std::max(block.size(), kPlannedTaps * sizeof(int32_t)));
    EXPECT_GE(largestAllocation, 3072u);  // the probe sees the sample copy
  }
}

TEST(PresetWriter, GainCodesClampAndTruncate) {
  struct Row {
    double db;
    uint32_t channelCode;
    uint32_t masterCode;
  };
  // The rows follow (db + 12) / 24 of the maximum for a channel and (db + 12) / 12 for the master,
  // with the fraction held between 0 and 1 and the product cut down to a whole number. For a
  // channel, 0 dB gives 2147483647.5 and so 0x7FFFFFFF; for the master it gives the maximum. NaN
  // comes out as 0 in both.
  const Row rows[] = {
      {0.0, 0x7FFFFFFFu, 0xFFFFFFFFu},
      {-12.0, 0u, 0u},
      {-40.0, 0u, 0u},
      {12.0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {30.0, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {6.0, 0xBFFFFFFFu, 0xFFFFFFFFu},     // 0.75 * 4294967295 = 3221225471.25
      {-6.0, 0x3FFFFFFFu, 0x7FFFFFFFu},    // 0.25 * ... = 1073741823.75; 0.5 * ... = 2147483647.5
      {std::nan(""), 0u, 0u},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChannelGainCodeFromDb(row.db), row.channelCode) << row.db;
    EXPECT_EQ(MasterGainCodeFromDb(row.db), row.masterCode) << row.db;
  }
}

TEST(PresetWriter, GainCodesRoundTripThroughThePreset) {
  // The master cannot exceed 0 dB, so positive values are negated for it: 2.5 is written as 2.5
  // for the channel and as -2.5 for the master. One step of the channel code is about 5.6e-9 dB,
  // far below the tolerance of 1e-6.
  for (double db : {-11.5, -3.0, 0.0, 2.5, 11.0}) {
    const std::vector<BYTE> block =
        Block({Channel(0, {RampFilter(48000, 0, 3)}, ChannelGainCodeFromDb(db))},
              MasterGainCodeFromDb(db > 0 ? -db : db));
    Preset preset;
    ASSERT_TRUE(preset.ParsePreset(block.data(), block.size()));
    EXPECT_NEAR(20.0 * std::log10(preset.ChannelGain(0)), db, 1e-6);
    EXPECT_NEAR(20.0 * std::log10(preset.MasterGain()), db > 0 ? -db : db, 1e-6);
  }
}

TEST(PresetWriter, SamplesClampToTwentyFourBitsAndRoundTrip) {
  // The last two taps do not fit 24 bits and must come back as the nearest limits, 8388607 and
  // -8388608, instead of wrapping to the opposite sign; the others come back unchanged.
  const std::vector<int32_t> taps = {0, 1, -1, 4194304, 8388607, -8388608, 9000000, -9000000};
  const std::vector<BYTE> bytes = EncodeSamples24(taps.data(), taps.size());
  ASSERT_EQ(bytes.size(), taps.size() * 3);
  const std::vector<BYTE> block = Block({Channel(0, {RawFilter(96000, 0, bytes)})});
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(block.data(), block.size()));
  ImpulseResponse ir;
  ir.sampleRate = 96000;
  ASSERT_TRUE(preset.LoadChannelFilter(0, ir));
  const std::vector<int32_t> expected = {0, 1, -1, 4194304, 8388607, -8388608, 8388607, -8388608};
  EXPECT_EQ(ir.samples, expected);
}

}  // namespace
