// The stage plan as a table: for each class of stream (rate with and without the stages'
// coefficients, the spread rate, one channel, a width not fixed yet) and each reason the effect
// leaves a stage out, what runs and why the rest does not.
#include "apo/engine/stages/stage_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using engine_test::ChannelFilter;
using engine_test::MakePreset;
using engine_test::Taps;

constexpr StageUse kRuns = StageUse::kRuns;

// Channel 0 has filters at 44100, 48000 and 96000 Hz; channel 1 at 48000 Hz only.
const Preset& TwoChannelPreset() {
  // Built on first use and kept until the program ends. Stream puts its address into every row, so
  // the object has to outlive the whole table.
  static const Preset preset = [] {
    // All four records hold the same taps, so the tap values cannot show which record was picked.
    // The last test therefore compares filterRate and the taps pointer instead.
    const std::vector<int32_t> unit = Taps({{0, 1.0}});
    return MakePreset({{44100, unit}, {48000, unit}, {96000, unit}}, {{48000, unit}});
  }();
  return preset;
}

// One row: the inputs for PlanStages and the whole plan expected from them. Rows are filled by
// position, and autoVolume and convolvers are neighbours of the same type, so swapping them still
// compiles and only shows up as a wrong expectation.
struct PlanCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest accepts in a name.
  const char* name;
  StageInputs inputs;
  Bypass bypass;
  StageUse threeD;
  // Follows the rate alone in these rows: it stays true at 48000 Hz when the stream is bypassed,
  // has one channel or has 3D switched off, and is false at 22050 and 0 Hz.
  bool crossfeedFiltersForRate;
  // One reason is reported even where several hold. At 22050 Hz a stage that is also switched off
  // gives kSwitchedOff, not kNoCoefficients, and a bypass hides both.
  StageUse autoVolume;
  // Independent of whether any channel has a filter: at 32000 Hz neither has one and the
  // convolvers still run. Only a bypass, an invalid preset or a missing one stops them in this
  // table.
  StageUse convolvers;
  // Indexed by channel. A channel the stream lacks stays kNoSuchChannel even under a bypass, as
  // the BypassRequested row shows for channel 1.
  StageUse correction[2];
  FilterUse choice[2];  // the preset plan's choice where the convolvers run
};

// Sets only rate, width and preset, leaving the rest at the defaults of StageInputs. The plain
// rows rely on those defaults to mean that everything is switched on and no bypass applies.
StageInputs Stream(uint32_t rate, uint32_t channels = 2) {
  StageInputs inputs;
  inputs.sampleRate = rate;
  inputs.channels = channels;
  inputs.preset = &TwoChannelPreset();
  return inputs;
}

// Takes the inputs by value and returns the changed copy, so a row can adjust a few fields inside
// its own initialiser without touching another row.
template <class Change>
StageInputs With(StageInputs inputs, Change change) {
  change(inputs);
  return inputs;
}

class StagePlanTable : public ::testing::TestWithParam<PlanCase> {};

// Plans each row's inputs once and compares every part of the result, including the helpers
// Bypassed, Filters and FiltersAny, which must agree with the fields they summarise.
TEST_P(StagePlanTable, SaysWhatRunsAndWhyTheRestDoesNot) {
  const PlanCase& c = GetParam();
  const StagePlan plan = PlanStages(c.inputs);
  EXPECT_EQ(plan.sampleRate, c.inputs.sampleRate);
  EXPECT_EQ(plan.channels, c.inputs.channels);
  EXPECT_EQ(plan.bypass, c.bypass);
  EXPECT_EQ(plan.Bypassed(), c.bypass != Bypass::kNone);
  EXPECT_EQ(plan.threeD, c.threeD);
  EXPECT_EQ(plan.crossfeedFiltersForRate, c.crossfeedFiltersForRate);
  EXPECT_EQ(plan.autoVolume, c.autoVolume);
  EXPECT_EQ(plan.convolvers, c.convolvers);
  // Always looks at two channels, whatever the stream's width. With one channel the second entry
  // must say kNoSuchChannel; with six, the channels after the second are not checked.
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel));
    EXPECT_EQ(plan.correction[channel].use, c.correction[channel]);
    // A channel the preset passes on does not count as filtering. At 44100 Hz channel 0 gives true
    // and channel 1 false, while both belong to running convolvers.
    EXPECT_EQ(plan.Filters(channel), c.correction[channel] == kRuns);
    // The preset's choice is compared only for these two results. For a bypass, a missing channel
    // or an unusable preset, the row's choice value is a filler that is never read.
    if (plan.correction[channel].use == kRuns || plan.correction[channel].use == StageUse::kPresetPassesOn) {
      EXPECT_EQ(plan.correction[channel].choice.use, c.choice[channel]);
    }
  }
  // One filtering channel is enough: true at 44100 Hz, where only channel 0 has a record, and
  // false at 32000 Hz, although the convolvers run at both.
  EXPECT_EQ(plan.FiltersAny(), c.correction[0] == kRuns || c.correction[1] == kRuns);
}

constexpr FilterUse kLoaded = FilterUse::kLoaded;
// The preset has records for the channel, but none that serves this rate. A preset without any
// records gives kNoRecord instead.
constexpr FilterUse kNoFilter = FilterUse::kNoFilterForRate;
// The EmptyPreset row writes the same value out in full, because there it is a result that is
// really compared.
constexpr FilterUse kNone = FilterUse::kNoRecord;  // not looked at in that row

// Makes a preset whose parse has failed. That state must survive the return by value, since the
// PresetInvalid row depends on it.
Preset InvalidPreset() {
  Preset preset;
  const unsigned char garbage[] = {1, 2, 3};
  EXPECT_FALSE(preset.ParsePreset(garbage, sizeof(garbage)));
  return preset;
}
// Differs from kEmptyPreset only by the failed parse, yet the plan must tell them apart: this one
// stops the convolvers, while the empty one lets them run unfiltered. Both live at namespace scope
// because rows keep their addresses.
const Preset kInvalidPreset = InvalidPreset();
const Preset kEmptyPreset;

INSTANTIATE_TEST_SUITE_P(
    Streams, StagePlanTable,
    ::testing::Values(
        // Rates with every stage's coefficients.
        PlanCase{"Rate48000", Stream(48000), Bypass::kNone, kRuns, true, kRuns, kRuns, {kRuns, kRuns}, {kLoaded, kLoaded}},
        PlanCase{"Rate44100",
                 Stream(44100),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, StageUse::kPresetPassesOn},
                 {kLoaded, kNoFilter}},
        PlanCase{"Rate32000WithoutFilters",
                 Stream(32000),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {StageUse::kPresetPassesOn, StageUse::kPresetPassesOn},
                 {kNoFilter, kNoFilter}},
        // The automatic volume has no band filters and the crossfeed none of its own.
        PlanCase{"Rate22050",
                 Stream(22050),
                 Bypass::kNone,
                 kRuns,
                 false,
                 StageUse::kNoCoefficients,
                 kRuns,
                 {StageUse::kPresetPassesOn, StageUse::kPresetPassesOn},
                 {kNoFilter, kNoFilter}},
        PlanCase{"Rate0BeforeAnyFormat",
                 Stream(0, kWidthPerBuffer),
                 Bypass::kNone,
                 kRuns,
                 false,
                 StageUse::kNoCoefficients,
                 kRuns,
                 {StageUse::kPresetPassesOn, StageUse::kPresetPassesOn},
                 {kNoFilter, kNoFilter}},
        PlanCase{"Rate96000",
                 Stream(96000),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, StageUse::kPresetPassesOn},
                 {kLoaded, kNoFilter}},
        // The 96000 Hz filter, spread.
        PlanCase{"Rate192000",
                 Stream(192000),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, StageUse::kPresetPassesOn},
                 {kLoaded, kNoFilter}},
        PlanCase{"OneChannel",
                 Stream(48000, 1),
                 Bypass::kNone,
                 StageUse::kOneChannel,
                 true,
                 StageUse::kOneChannel,
                 kRuns,
                 {kRuns, StageUse::kNoSuchChannel},
                 {kLoaded, kNone}},
        PlanCase{"SixChannels", Stream(48000, 6), Bypass::kNone, kRuns, true, kRuns, kRuns, {kRuns, kRuns}, {kLoaded, kLoaded}},
        // Before a stream is locked the width is the chain's to judge per buffer.
        PlanCase{"WidthPerBuffer",
                 Stream(48000, kWidthPerBuffer),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, kRuns},
                 {kLoaded, kLoaded}},
        // A stage switched off, and one switched off where it could not run anyway.
        PlanCase{"ThreeDOff",
                 With(Stream(48000), [](StageInputs& in) { in.threeDEnabled = false; }),
                 Bypass::kNone,
                 StageUse::kSwitchedOff,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, kRuns},
                 {kLoaded, kLoaded}},
        PlanCase{"AutoVolumeOffAt22050",
                 With(Stream(22050), [](StageInputs& in) { in.autoVolumeEnabled = false; }),
                 Bypass::kNone,
                 kRuns,
                 false,
                 StageUse::kSwitchedOff,
                 kRuns,
                 {StageUse::kPresetPassesOn, StageUse::kPresetPassesOn},
                 {kNoFilter, kNoFilter}},
        // The three bypasses, in the order they are told apart.
        PlanCase{"Disabled",
                 With(Stream(48000),
                      [](StageInputs& in) {
                        // Two bypass reasons hold at once here, and kDisabled is expected, which
                        // shows that it is judged before the speaker mode.
                        in.enabled = false;
                        in.speakerModeAllowed = false;
                      }),
                 Bypass::kDisabled,
                 StageUse::kBypassed,
                 true,
                 StageUse::kBypassed,
                 StageUse::kBypassed,
                 {StageUse::kBypassed, StageUse::kBypassed},
                 {kNone, kNone}},
        PlanCase{"SpeakerMode",
                 With(Stream(48000),
                      [](StageInputs& in) {
                        // Again two reasons at once: the speaker mode must win over the request.
                        // With the row above, the order is disabled, speaker mode, requested.
                        in.speakerModeAllowed = false;
                        in.bypassRequested = true;
                      }),
                 Bypass::kSpeakerMode,
                 StageUse::kBypassed,
                 true,
                 StageUse::kBypassed,
                 StageUse::kBypassed,
                 {StageUse::kBypassed, StageUse::kBypassed},
                 {kNone, kNone}},
        PlanCase{"SpeakerModeNotWatched",
                 With(Stream(48000),
                      [](StageInputs& in) {
                        // With the watch off, a disallowed speaker mode has no effect and
                        // everything runs as in the Rate48000 row.
                        in.speakerModeWatched = false;
                        in.speakerModeAllowed = false;
                      }),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {kRuns, kRuns},
                 {kLoaded, kLoaded}},
        PlanCase{"BypassRequested",
                 With(Stream(22050, 1), [](StageInputs& in) { in.bypassRequested = true; }),
                 Bypass::kRequested,
                 StageUse::kBypassed,
                 false,
                 StageUse::kBypassed,
                 StageUse::kBypassed,
                 {StageUse::kBypassed, StageUse::kNoSuchChannel},
                 {kNone, kNone}},
        // The preset: not valid (the stereo stages still run), none installed (the effect's
        // empty one: the convolvers run, unfiltered), none at all.
        PlanCase{"PresetInvalid",
                 With(Stream(48000), [](StageInputs& in) { in.preset = &kInvalidPreset; }),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 StageUse::kPresetInvalid,
                 {StageUse::kPresetInvalid, StageUse::kPresetInvalid},
                 {kNone, kNone}},
        PlanCase{"EmptyPreset",
                 With(Stream(48000), [](StageInputs& in) { in.preset = &kEmptyPreset; }),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 kRuns,
                 {StageUse::kPresetPassesOn, StageUse::kPresetPassesOn},
                 {FilterUse::kNoRecord, FilterUse::kNoRecord}},
        PlanCase{"NoPreset",
                 With(Stream(48000), [](StageInputs& in) { in.preset = nullptr; }),
                 Bypass::kNone,
                 kRuns,
                 true,
                 kRuns,
                 StageUse::kNoPreset,
                 {StageUse::kNoPreset, StageUse::kNoPreset},
                 {kNone, kNone}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// What the filters carry: the 3D switch resynthesises them (also where the 3D stage cannot run),
// with a built-in curve or none.
TEST(StagePlan, FiltersCarryTheCurveOfThe3dSwitch) {
  struct Case {
    bool threeD;
    uint32_t channels;
    int32_t target;
    int32_t planned;
  };
  // Targets 2, 3 and 4 come through unchanged, while 5 and -7 both become -1, meaning no curve.
  // The last case shows that the target is kept even when the 3D switch is off.
  for (const Case& c : {Case{true, 2, 3, 3}, Case{true, 1, 4, 4}, Case{true, 2, 5, -1}, Case{true, 2, -7, -1},
                        Case{false, 2, 2, 2}}) {
    // The targets all differ, so the number alone identifies the failing case.
    SCOPED_TRACE(std::to_string(c.target));
    StageInputs inputs = Stream(48000, c.channels);
    inputs.threeDEnabled = c.threeD;
    inputs.soundTarget = c.target;
    const StagePlan plan = PlanStages(inputs);
    // Follows the switch, not the stage: the one-channel case expects true, although the table
    // gives kOneChannel for the 3D stage at that width.
    EXPECT_EQ(plan.resynthesised, c.threeD);
    EXPECT_EQ(plan.soundTarget, c.planned);
  }
}

// The choice is the preset plan's own, at the rate the stream looks up.
TEST(StagePlan, ChannelChoiceIsThePresetPlans) {
  // No record exists for 192000 Hz, so channel 0 must get its 96000 Hz record, marked as spread.
  const StagePlan plan = PlanStages(Stream(192000));
  const FilterChoice& choice = plan.correction[0].choice;
  EXPECT_EQ(choice.filterRate, 96000u);
  EXPECT_TRUE(choice.spread);
  // Compares pointers, not tap values: the plan has to refer to the very taps the preset's own
  // plan returns for this channel and rate.
  EXPECT_EQ(choice.taps, TwoChannelPreset().plan.ForStream(0, 192000).taps);
  // Two null pointers would satisfy the comparison above, so this check is what gives it meaning.
  ASSERT_NE(choice.taps, nullptr);
}

}  // namespace
