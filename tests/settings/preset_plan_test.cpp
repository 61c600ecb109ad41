// What the parser reports beyond the records: where it found each chunk, where and why a block is
// not a preset, a last filter cut short; and the plan of what the effect loads per channel and rate.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "tests/settings/preset_blocks.h"

namespace {

using namespace preset_blocks;

// Checks what a parse leaves behind besides the channel records: the fault that names where a
// block stopped being a preset, the cut that tells a shortened last filter from other trailing
// bytes, and the plan that answers per channel and stream rate. Blocks come from the preset_blocks
// builders, and some are then damaged by overwriting, cutting or appending bytes, so expected
// offsets are sums of chunk sizes. Three tables feed parameterized tests that each parse into a
// fresh Preset; the single tests cover reuse of a Preset, gains and random agreement with the
// record queries.
std::vector<BYTE> Poke(std::vector<BYTE> block, size_t offset, std::vector<BYTE> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) block[offset + i] = bytes[i];
  return block;
}

std::vector<BYTE> Append(std::vector<BYTE> block, std::vector<BYTE> bytes) {
  block.insert(block.end(), bytes.begin(), bytes.end());
  return block;
}

// Offsets in a preset of one channel with one 1024-tap filter, then a second channel.
constexpr size_t kFirstChannel = kPresetHeaderBytes;                    // 16
constexpr size_t kFirstFilter = kFirstChannel + kChannelChunkBytes;     // 26
constexpr size_t kFilterSize = kFilterChunkBytes + 3072;                // 3085
// Holds only if the first channel has a single filter of 1024 taps; with two such filters the
// second channel starts kFilterSize later, at 6196.
constexpr size_t kSecondChannel = kFirstFilter + kFilterSize;           // 3111

// ---- Faults --------------------------------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::vector<BYTE> block;
  PresetFault::Place place;
  ChunkProblem problem;
  // For a bad header this is the field that could not be used, such as 4, 8 or 12. For a channel
  // or filter it is the start of the chunk, even when the cut lies further in.
  size_t offset;
  uint32_t channelIndex = 0;
  std::optional<uint32_t> found = {};
  // Bytes from the start of the chunk to the end of the block, not from offset: a header cut to 7
  // bytes has offset 4 but 7 available. Empty means not compared.
  std::optional<size_t> available = {};
};

// The cut rows follow from the block sizes, 3111 bytes for one and 6206 for two. Dropping
// kFilterSize + 4 from two leaves 3117, which is 6 bytes of the second channel's 10-byte head.
// Dropping 3074 from one leaves 37, which is 11 bytes of the filter head that starts at 26.
// Dropping a single byte leaves 3084 of the 3085 needed, while found still reports the claimed
// 3072. A third channel would start at 2 * 3111 - 16 = 6206, the end of two.
std::vector<FaultCase> FaultCases() {
  const std::vector<BYTE> one = Block({Channel(0, {RampFilter(48000, 1)})});
  const std::vector<BYTE> two = Block({Channel(0, {RampFilter(48000, 1)}), Channel(1, {RampFilter(48000, 2)})});
  return {
      {"Empty", {}, PresetFault::Place::kHeader, ChunkProblem::kTagCutShort, 0, 0, {}, 0},
      {"WrongHeaderTag", Poke(one, 0, {'R', 'I', 'F', 'F'}), PresetFault::Place::kHeader, ChunkProblem::kWrongTag, 0, 0,
       PresetTag("RIFF")},
      {"HeaderCutInTheCount", Truncated(Block({}), 9), PresetFault::Place::kHeader, ChunkProblem::kHeadCutShort, 4, 0, {}, 7},
      {"HeaderCutInTheMasterGain", Truncated(Block({}), 1), PresetFault::Place::kHeader, ChunkProblem::kHeadCutShort, 12, 0, {},
       15},
      {"HeaderMode2", Block({}, kUnityMasterGainCode, 2), PresetFault::Place::kHeader, ChunkProblem::kHeaderMode, 8, 0, 2u},
      {"SecondChannelMissing", Poke(one, 4, {2}), PresetFault::Place::kChannel, ChunkProblem::kTagCutShort, kSecondChannel,
       1, {}, 0},
      {"SecondChannelWrongTag", Poke(two, kSecondChannel, {'t', 'k', 'f', 'd'}), PresetFault::Place::kChannel,
       ChunkProblem::kWrongTag, kSecondChannel, 1, kFilterChunkTag},
      {"SecondChannelHeadCut", Truncated(two, kFilterSize + 4), PresetFault::Place::kChannel, ChunkProblem::kHeadCutShort,
       kSecondChannel, 1, {}, 6},
      {"ChannelWithoutFilter", Block({Channel(0, {})}), PresetFault::Place::kFirstFilter, ChunkProblem::kTagCutShort,
       kFirstFilter, 0, {}, 0},
      {"FirstFilterWrongTag", Poke(one, kFirstFilter, {'t', 'k', 'f', 'x'}), PresetFault::Place::kFirstFilter,
       ChunkProblem::kWrongTag, kFirstFilter, 0, PresetTag("tkfx")},
      {"FirstFilterHeadCut", Truncated(one, 3072 + 2), PresetFault::Place::kFirstFilter, ChunkProblem::kHeadCutShort,
       kFirstFilter, 0, {}, 11},
      {"FirstFilterSamplesCut", Truncated(one, 1), PresetFault::Place::kFirstFilter, ChunkProblem::kSamplesCutShort,
       kFirstFilter, 0, 3072u, kFilterSize - 1},
      {"ThirdChannelMissing", Poke(two, 4, {3}), PresetFault::Place::kChannel, ChunkProblem::kTagCutShort,
       2 * kSecondChannel - kFirstChannel, 2, {}, 0},
  };
}

class PresetFaultTable : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PresetFaultTable, NamesThePlaceTheProblemAndTheOffset) {
  const FaultCase& c = GetParam();
  const std::vector<BYTE> heap(c.block);
  Preset preset;
  ASSERT_FALSE(preset.ParsePreset(heap.empty() ? nullptr : heap.data(), heap.size()));
  EXPECT_EQ(preset.fault.place, c.place);
  EXPECT_EQ(preset.fault.stop.problem, c.problem);
  EXPECT_EQ(preset.fault.stop.offset, c.offset);
  if (c.place != PresetFault::Place::kHeader) { EXPECT_EQ(preset.fault.channelIndex, c.channelIndex); }
  if (c.found) { EXPECT_EQ(preset.fault.stop.found, *c.found); }
  if (c.available) { EXPECT_EQ(preset.fault.stop.available, *c.available); }
  // An invalid preset plans nothing: both channels pass through for that reason.
  for (int channel = 0; channel < kPlannedChannels; ++channel) {
    // Both channels report the invalid preset, also in rows where complete channels were parsed
    // before the fault was met.
    EXPECT_EQ(preset.plan.ForStream(channel, 48000).use, FilterUse::kPresetInvalid);
    EXPECT_EQ(preset.plan.ChannelGain(channel), 1.0);
  }
}

// GoogleTest builds test names from these case names, so they must be unique within the table and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, PresetFaultTable, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The same Preset parses a bad block and then a good one, so a fault left over from the first
// parse would show.
TEST(PresetFaults, AValidParseClearsTheFaultAndRecordsWhereEachChunkIs) {
  Preset preset;
  const std::vector<BYTE> bad = Block({Channel(0, {})});
  ASSERT_FALSE(preset.ParsePreset(bad.data(), bad.size()));
  const std::vector<BYTE> good =
      Append(Block({Channel(1, {RampFilter(44100, 1), RampFilter(48000, 2)}), Channel(0, {RampFilter(48000, 3)})}), {'x', 'y'});
  ASSERT_TRUE(preset.ParsePreset(good.data(), good.size()));
  EXPECT_EQ(preset.fault.place, PresetFault::Place::kNone);
  ASSERT_EQ(preset.channels.size(), 2u);
  EXPECT_EQ(preset.channels[0].offset, kFirstChannel);
  EXPECT_EQ(preset.channels[0].filters[0].offset, kFirstFilter);
  // 26 + 3085 = 3111. With two filters in the first record, the second channel chunk moves on to
  // 3111 + 3085 = 6196 and its filter to 6206.
  EXPECT_EQ(preset.channels[0].filters[1].offset, kFirstFilter + kFilterSize);
  EXPECT_EQ(preset.channels[1].offset, kSecondChannel + kFilterSize);
  EXPECT_EQ(preset.channels[1].filters[0].offset, kSecondChannel + kFilterSize + kChannelChunkBytes);
  // The first list ended at the second channel's tag; the two trailing bytes are not a preset's.
  EXPECT_EQ(preset.channels[0].listEnd.problem, ChunkProblem::kWrongTag);
  EXPECT_EQ(preset.channels[0].listEnd.offset, preset.channels[1].offset);
  EXPECT_EQ(preset.consumedBytes, good.size() - 2);
}

// ---- A last filter cut short ------------------------------------------------------------------------

struct CutCase {
  const char* name;
  std::vector<BYTE> block;
  std::optional<ChunkProblem> cut;  // empty: not a preset cut short
  size_t offset = 0;
};

// The last channel keeps a complete 44100 filter in front of the one that is cut, and this keeps
// the shortened rows valid. The whole block is 9291 bytes, so the last filter starts at 6206.
// Dropping 3077 bytes leaves 8 of its 13 head bytes, and dropping 3083 leaves two tag bytes.
// Trailing bytes count as a cut filter only if they begin the filter tag and follow a channel's
// list, which the row without channels does not have.
std::vector<CutCase> CutCases() {
  const std::vector<BYTE> whole = Block({Channel(0, {RampFilter(48000, 1)}), Channel(1, {RampFilter(44100, 2), RampFilter(48000, 3)})});
  const size_t last = whole.size() - kFilterSize;
  return {
      {"Whole", whole, {}},
      {"InTheSamples", Truncated(whole, 100), ChunkProblem::kSamplesCutShort, last},
      {"InTheHead", Truncated(whole, 3072 + 5), ChunkProblem::kHeadCutShort, last},
      {"InTheTag", Truncated(whole, kFilterSize - 2), ChunkProblem::kTagCutShort, last},
      {"TrailingBytesThatAreNotAFilter", Append(whole, {'t', 'k', 'x'}), {}},
      {"TrailingStartOfAFilterTag", Append(whole, {'t', 'k'}), ChunkProblem::kTagCutShort, whole.size()},
      {"NoChannels", Append(Block({}), {'t', 'k', 'f', 'd', 1}), {}},
  };
}

class PresetCutTable : public ::testing::TestWithParam<CutCase> {};

TEST_P(PresetCutTable, IsFoundWhereTheLastListEnds) {
  const CutCase& c = GetParam();
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(c.block.data(), c.block.size()));
  const ChunkStop* cut = preset.CutLastFilter();
  ASSERT_EQ(cut != nullptr, c.cut.has_value());
  if (cut == nullptr) return;
  EXPECT_EQ(cut->problem, *c.cut);
  EXPECT_EQ(cut->offset, c.offset);
  // A cut filter is not counted as consumed: with 100 bytes dropped the block has 9191, but
  // consumedBytes stays at 6206.
  EXPECT_EQ(preset.consumedBytes, c.offset);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PresetCutTable, ::testing::ValuesIn(CutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// ---- The plan ----------------------------------------------------------------------------------------

struct PlanProbe {
  int channel;
  uint32_t streamRate;
  FilterUse use;
  // The rate whose filter is looked for: the stream rate itself, except 96000 for a stream at
  // 192000. It is compared also when no filter is found.
  uint32_t filterRate;
  // Set also for a filter that was found but cannot be used; empty when none was reached, as for a
  // bypassed channel.
  std::optional<size_t> filterOffset = {};  // the deciding filter chunk
  std::optional<int32_t> firstTap = {};     // of the planned taps
};

struct PlanCase {
  const char* name;
  std::vector<BYTE> block;
  std::vector<PlanProbe> probes;
};

// A filter is picked by rate first and judged afterwards. A 48000 filter in format 1 therefore
// hides a good one for the same rate behind it, and the first record of a channel hides later ones
// even if it lacks the rate. At 192000 the filter stored for 192000, with first tap 5, is passed
// over for the 96000 one with first tap 7. A filter of 1023 taps is refused here, although
// LoadChannelFilter loads short filters.
std::vector<PlanCase> PlanCases() {
  return {
      {"EachRateItsFilter",
       Block({Channel(0, {RampFilter(44100, 10), RampFilter(48000, 20)})}),
       {{0, 44100, FilterUse::kLoaded, 44100, kFirstFilter, 10},
        {0, 48000, FilterUse::kLoaded, 48000, kFirstFilter + kFilterSize, 20},
        {0, 96000, FilterUse::kNoFilterForRate, 96000},
        {1, 48000, FilterUse::kNoRecord, 48000}}},
      {"At192000The96000Filter",
       Block({Channel(0, {RampFilter(192000, 5), RampFilter(96000, 7)})}),
       {{0, 192000, FilterUse::kLoaded, 96000, kFirstFilter + kFilterSize, 7},
        {0, 96000, FilterUse::kLoaded, 96000, kFirstFilter + kFilterSize, 7}}},
      {"NoStreamRateFindsOnlyARateZeroFilter",
       Block({Channel(0, {RampFilter(48000, 1)}), Channel(1, {RampFilter(0, 9)})}),
       {{0, 0, FilterUse::kNoFilterForRate, 0}, {1, 0, FilterUse::kLoaded, 0, kSecondChannel + kChannelChunkBytes, 9}}},
      {"BypassedChannel", Block({Channel(1, {RampFilter(48000, 1)}, kUnityChannelGainCode, 1)}), {{1, 48000, FilterUse::kBypassed, 48000}}},
      {"FirstFilterOfARateDecidesEvenWhenUnusable",
       Block({Channel(0, {RampFilter(48000, 1, 1024, 1), RampFilter(48000, 2)})}),
       {{0, 48000, FilterUse::kFormatNotLoadable, 48000, kFirstFilter}}},
      {"WrongLength", Block({Channel(0, {RampFilter(48000, 1, 1023)})}), {{0, 48000, FilterUse::kWrongLength, 48000, kFirstFilter}}},
      {"FirstRecordOfAChannelDecides",
       Block({Channel(0, {RampFilter(44100, 1)}), Channel(0, {RampFilter(48000, 2)})}),
       {{0, 48000, FilterUse::kNoFilterForRate, 48000}, {0, 44100, FilterUse::kLoaded, 44100, kFirstFilter, 1}}},
      {"ChannelsBeyondTheFirstTwoAreNotPlanned", Block({Channel(2, {RampFilter(48000, 1)})}),
       {{2, 48000, FilterUse::kNoRecord, 48000}, {-1, 48000, FilterUse::kNoRecord, 48000}}},
  };
}

class PresetPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PresetPlanTable, AnswersEachChannelAndRate) {
  const PlanCase& c = GetParam();
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(c.block.data(), c.block.size()));
  for (const PlanProbe& probe : c.probes) {
    SCOPED_TRACE("channel " + std::to_string(probe.channel) + " at " + std::to_string(probe.streamRate));
    const FilterChoice choice = preset.plan.ForStream(probe.channel, probe.streamRate);
    EXPECT_EQ(choice.use, probe.use);
    EXPECT_EQ(choice.filterRate, probe.filterRate);
    EXPECT_EQ(choice.spread, probe.streamRate == 192000);
    // The pointers must be null exactly where the probe names no filter or no taps. A mismatch
    // does not end the test, so the reads that follow test both sides first.
    EXPECT_EQ(choice.rate != nullptr, probe.filterOffset.has_value());
    if (choice.rate != nullptr && probe.filterOffset) { EXPECT_EQ(choice.rate->offset, *probe.filterOffset); }
    EXPECT_EQ(choice.taps != nullptr, probe.firstTap.has_value());
    if (choice.taps != nullptr && probe.firstTap) {
      EXPECT_EQ(choice.taps[0], *probe.firstTap);
      EXPECT_EQ(choice.taps[kPlannedTaps - 1], *probe.firstTap + kPlannedTaps - 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PresetPlanTable, ::testing::ValuesIn(PlanCases()),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Channel 0 has the lowest gain code and no filter for 48000; channel 1 has the highest and is
// bypassed. Neither gain may fall back to unity.
TEST(PresetPlan, GainsAreTheRecordsAlsoWhenTheChannelPassesThrough) {
  PresetDescription description;
  description.masterGainCode = 0;
  description.channels = {Channel(0, {RampFilter(44100, 1)}, 0, 0), Channel(1, {RampFilter(48000, 1)}, 0xFFFFFFFFu, 1)};
  const std::vector<BYTE> block = WritePreset(description);
  Preset preset;
  ASSERT_TRUE(preset.ParsePreset(block.data(), block.size()));
  EXPECT_EQ(preset.plan.ChannelGain(0), preset.ChannelGain(0));
  EXPECT_EQ(preset.plan.ChannelGain(1), preset.ChannelGain(1));
  EXPECT_EQ(preset.plan.MasterGain(), preset.MasterGain());
  EXPECT_NEAR(preset.plan.ChannelGain(1), 3.9810717055349722, 1e-12);
  EXPECT_EQ(Preset().plan.ChannelGain(0), 1.0);
  EXPECT_EQ(Preset().plan.MasterGain(), 1.0);
}

// The plan answers as the record queries do: a channel is loaded exactly when it is not bypassed
// and its filter for the rate loads with 1024 taps, and then with those taps. Checked on mutated
// presets, so that bypass, format, length and rate bytes take many values.
TEST(PresetPlan, AgreesWithTheRecordQueriesOnMutatedPresets) {
  std::mt19937 random(20251226u);
  const std::vector<BYTE> base =
      Block({Channel(0, {RampFilter(48000, 1), RampFilter(44100, 2, 1000)}), Channel(1, {RampFilter(96000, 3), RampFilter(48000, 4)})});
  // Bytes worth changing: the channel heads and the filter heads.
  std::vector<size_t> heads;
  Preset reference;
  ASSERT_TRUE(reference.ParsePreset(base.data(), base.size()));
  for (const ChannelPreset& record : reference.channels) {
    // The 4 tag bytes are left out, since a changed tag would mostly spoil the parse. That leaves
    // 6 bytes per channel and 9 per filter, 48 in all.
    for (size_t i = 4; i < kChannelChunkBytes; ++i) heads.push_back(record.offset + i);
    for (const FilterData& filter : record.filters) {
      for (size_t i = 4; i < kFilterChunkBytes; ++i) heads.push_back(filter.offset + i);
    }
  }
  int loaded = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<BYTE> block = base;
    for (int e = 0; e < 2; ++e) block[heads[random() % heads.size()]] = static_cast<BYTE>(random() % 4);
    Preset preset;
    if (!preset.ParsePreset(block.data(), block.size())) continue;
    for (int channel = 0; channel < kPlannedChannels; ++channel) {
      for (uint32_t rate : {0u, 3u, 44100u, 48000u, 96000u, 192000u}) {
        ImpulseResponse ir;
        // The record query looks for exactly the rate it is given, so the stream rate is
        // translated first; the plan does this itself.
        ir.sampleRate = FilterRateFor(rate);
        // The tap count is part of the condition because LoadChannelFilter also loads other
        // lengths, such as the 1000 taps at 44100, which the plan refuses.
        const bool expected = !preset.IsChannelBypassed(channel) && preset.LoadChannelFilter(channel, ir) &&
                              ir.sampleCount == kPlannedTaps;
        const FilterChoice choice = preset.plan.ForStream(channel, rate);
        // Ending the test on a mismatch keeps a null taps pointer from being read below.
        ASSERT_EQ(choice.Loaded(), expected) << round << " channel " << channel << " rate " << rate;
        if (!expected) continue;
        ++loaded;
        EXPECT_EQ(std::vector<int32_t>(choice.taps, choice.taps + kPlannedTaps), ir.samples);
      }
    }
  }
  EXPECT_GT(loaded, 100);
}

}  // namespace
