// tarvok render --set, several settings per --at, --tail, and the warnings about what the effect
// will not do.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Allows for the rounding of the convolver when a single unit tap should give back the input.
// Outputs that hold no convolved samples are compared exactly instead.
constexpr double kConvolutionTolerance = 2e-6;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RenderSettingsTest : public ToolTest {};

TEST_F(RenderSettingsTest, SetActsFromFrameZeroWithoutAFade) {
  // The filter halves the signal; switched off, the effect passes the input on.
  const std::string machine = MachineWithFilter({{0, 0.5f}}, {48000});
  const Audio input = Noise(48000, 2, 12000, 0.5f, 6);
  ToolResult result;
  const Audio set = Render(machine, input, SF_FORMAT_FLOAT, {"--set", "TarvokEnabled=0"}, &result);
  ASSERT_EQ(set.Frames(), input.Frames());
  // Zero, not a tolerance: a fade or a remnant of the 0.5 gain in even one sample would show up
  // here.
  EXPECT_EQ(MaxDifference(set, input, 0, 0, 2), 0.0);
  EXPECT_TRUE(Contains(result.out, "setting    TarvokEnabled=0 from the start")) << result.out;
  EXPECT_TRUE(Contains(result.out, "stages     none: bypassed (TarvokEnabled is 0)")) << result.out;

  // The same as a machine that has the setting...
  const std::string off = folder / "off.reg";
  // A copy is edited, because `machine` itself is rendered again below and must still start with
  // the effect processing.
  WriteText(off, ReadText(machine));
  const ToolResult written = RunTool({"machine", "set", off, "TarvokEnabled=0"});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  const Audio stored = Render(off, input, SF_FORMAT_FLOAT, {});
  // Sample-for-sample equality can be asked of two separate runs here because both outputs are the
  // input passed on. Convolved output may differ by float rounding between runs.
  EXPECT_EQ(stored.samples, set.samples);
  // ...and unlike --at 0, which fades from the processed signal.
  const Audio faded = Render(machine, input, SF_FORMAT_FLOAT, {"--at", "0", "TarvokEnabled=0"});
  ASSERT_EQ(faded.Frames(), input.Frames());
  // The change lands on frame 0, so frame 100 is the 101st of the fade and has weight 101/8192,
  // about 0.0123. The expected sample is then 0.9877 x 0.5 + 0.0123, about 0.506 of the input,
  // against exactly 1.0 with --set. Frame 100 also lies past the first 64 frames, in which the
  // incoming configuration is still silent.
  const double weight = 101.0 / 8192.0;
  EXPECT_NEAR(faded.At(100, 0), (1.0 - weight) * 0.5 * input.At(100, 0) + weight * input.At(100, 0), 1e-5);
}

TEST_F(RenderSettingsTest, AtTakesSeveralSettingsAtOneTime) {
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000});
  const Audio input = Noise(48000, 2, 9600, 0.5f, 2);
  WriteWav(folder / "in.wav", input, SF_FORMAT_FLOAT);
  // IN and OUT after the settings of an --at are still IN and OUT.
  const ToolResult result = RunTool({"render", "--registry", machine, "--json", "--at", "0.1", "Tarvok3dEnabled=1",
                                     "TarvokAutoVolumeEnabled=1", folder / "in.wav", folder / "out.wav"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // 0.1 s x 48000 Hz = frame 4800, the same for both settings since they share one --at. These
  // strings include the line breaks and indentation of the JSON, so a change to its layout fails
  // the test even when the values are right.
  EXPECT_TRUE(Contains(result.out, "\"name\": \"Tarvok3dEnabled\",\n      \"value\": 1,\n      \"seconds\": 0.1,\n"
                                   "      \"outputFrame\": 4800"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "\"name\": \"TarvokAutoVolumeEnabled\",\n      \"value\": 1,\n      \"seconds\": 0.1,\n"
                                   "      \"outputFrame\": 4800"))
      << result.out;
  // Describes the state after the change: both channels keep their filter, and the stages switched
  // on mid-stream are reported as running.
  EXPECT_TRUE(Contains(result.out, "\"stagesAtEnd\": {\n    \"bypassed\": false,\n    \"correction\": [\n      true,\n"
                                   "      true\n    ],\n    \"threeD\": true,"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "\"autoVolume\": true,\n    \"preset\"")) << result.out;
  const Audio output = ReadAudio(folder / "out.wav");
  ASSERT_EQ(output.Frames(), input.Frames());
  // Until the change the identity filter alone: the input.
  Audio before = input;
  // Samples are interleaved, so 4800 frames of two channels are 9600 values. The copy ends where
  // the change lands, as the 3D stage and the automatic volume may alter the signal from there on.
  before.samples.resize(4800 * 2);
  EXPECT_LE(MaxDifference(output, before, 0, 0, 2), kConvolutionTolerance);
}

struct TailCase {
  const char* name;
  int tap;             // the filter delays by this many frames
  bool raw;            // latency kept in front
  // Equals `tap`, plus the 64 frames of latency when `raw` is set: 1023 + 64 = 1087 for the last
  // tap.
  int64_t extraFrames; // output beyond the input's length
};

class TailLengths : public ToolTest, public ::testing::WithParamInterface<TailCase> {};

// Each filter is a pure delay, which makes both the length of the tail and its contents
// predictable from the tap alone.
TEST_P(TailLengths, KeepsWhatTheFilterAndLatencyLetOut) {
  const TailCase& c = GetParam();
  const std::string machine = MachineWithFilter({{c.tap, 1.0f}}, {48000});
  const Audio input = Noise(48000, 2, 5000, 0.5f, 13);
  std::vector<std::string> arguments = {"--tail"};
  if (c.raw) arguments.push_back("--raw");
  ToolResult result;
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, arguments, &result);
  ASSERT_EQ(output.Frames(), input.Frames() + c.extraFrames) << result.out;
  EXPECT_TRUE(Contains(result.out, "tail       " + std::to_string(c.extraFrames) + " frames")) << result.out;
  // The tail is the delayed end of the input.
  const int64_t shift = c.tap + (c.raw ? 64 : 0);
  EXPECT_LE(MaxDifference(output, input, shift, 0, 2), kConvolutionTolerance);
  // Without --tail the output is cut to the input's length, whether or not the latency is kept in
  // front.
  const Audio plain = Render(machine, input, SF_FORMAT_FLOAT, c.raw ? std::vector<std::string>{"--raw"} : std::vector<std::string>{});
  EXPECT_EQ(plain.Frames(), input.Frames());
}

// The Identity row is the lower edge: nothing is delayed, so --tail adds no frames, yet the report
// must still print a tail of 0 frames.
INSTANTIATE_TEST_SUITE_P(Taps, TailLengths,
                         ::testing::Values(TailCase{"Identity", 0, false, 0}, TailCase{"Tap300", 300, false, 300},
                                           TailCase{"LastTap", 1023, false, 1023},
                                           TailCase{"IdentityRaw", 0, true, 64}, TailCase{"LastTapRaw", 1023, true, 1087}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

struct WarningCase {
  const char* name;
  int rate;                            // of the input; the preset has a filter for 48000 only
  MachineSettings settings;
  std::vector<std::string> arguments;
  std::vector<std::string> warnings;   // the start of each line after "tarvok: warning: "
};

class RenderWarnings : public ToolTest, public ::testing::WithParamInterface<WarningCase> {};

// The warnings must match in number and order, so an unexpected extra line fails a case just as a
// lacking one does.
TEST_P(RenderWarnings, OneLineEachOnStandardErrorAndInTheJson) {
  const WarningCase& c = GetParam();
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000}, c.settings);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--json");
  ToolResult result;
  // The samples are of no interest, so a tenth of a second is enough: 4410 frames at 44100 Hz.
  Render(machine, Noise(c.rate, 2, c.rate / 10, 0.25f), SF_FORMAT_FLOAT, arguments, &result);
  const std::vector<std::string> lines = result.ErrorLines();
  ASSERT_EQ(lines.size(), c.warnings.size()) << result.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    // `rfind` with position 0 can match only at the start of the line, so this is a prefix test: a
    // row may leave out the end of a long message.
    EXPECT_EQ(lines[i].rfind("tarvok: warning: " + c.warnings[i], 0), 0u) << lines[i];
    std::string quoted;
    // 17 is the length of "tarvok: warning: ". The rest is escaped as a JSON string would be,
    // which matters for the preset message: its registry path has backslashes and its preset name
    // has quotes.
    for (char ch : lines[i].substr(17)) quoted += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    // Unlike the prefix test above, this compares the whole message, since the closing quote has
    // to follow its last character.
    EXPECT_TRUE(Contains(result.out, "\n    \"" + quoted + "\"")) << result.out;
  }
  if (c.warnings.empty()) {
    EXPECT_TRUE(Contains(result.out, "\"warnings\": [],")) << result.out;
  }
}

// Used at 48000 Hz to show that running every stage there warns of nothing, and at 22050 Hz to
// draw a warning about each stage.
MachineSettings AllStages() {
  MachineSettings settings;
  settings.threeD = 1;
  settings.autoVolume = 1;
  return settings;
}

// Stops just before the rate, which each row appends. The doubled backslashes are C++ escapes; the
// message itself has single ones.
const std::string kNoFilter = "the preset (HKEY_LOCAL_MACHINE\\Software\\Mirelund\\TARVOKAPO\\Presets \"Default\") has no filter for ";

// The two bypass rows run at 48000 Hz, where the preset has a filter, so the bypass is the one
// thing left to warn about. The row for 22050 Hz fixes the order of its lines: correction,
// automatic volume, 3D.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderWarnings,
    ::testing::Values(
        WarningCase{"None", 48000, AllStages(), {}, {}},
        WarningCase{"RateWithoutFilter", 44100, {}, {}, {kNoFilter + "44100 Hz: correction is off for channels 0 and 1"}},
        WarningCase{"Rate22050",
                    22050,
                    AllStages(),
                    {},
                    {kNoFilter + "22050 Hz: correction is off for channels 0 and 1",
                     "automatic volume is unavailable at 22050 Hz", "3D at 22050 Hz runs with the crossfeed filters of another rate"}},
        WarningCase{"SpeakerMode", 48000, {}, {"--set", "SpeakerMode=0"},
                    {"the effect is bypassed: the endpoint's speaker mode is not 1"}},
        WarningCase{"BypassRequest", 48000, {}, {"--set", "BypassRequest=1"},
                    {"the effect is bypassed: the endpoint requests a bypass"}}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

TEST_F(RenderSettingsTest, HelpSaysWhatTheValuesMean) {
  // Both commands take settings, so both help texts have to explain the values. The match includes
  // the column spacing.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"render", "--help"},
                                                   std::vector<std::string>{"machine", "set", "--help"}}) {
    const ToolResult help = RunTool(command);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Contains(help.out, "3DSoundTarget=0..4           the target curve of the 3D stage (see tarvok targets)"))
        << help.out;
    EXPECT_TRUE(Contains(help.out, "the effect processes only at 1")) << help.out;
  }
}

}  // namespace
}  // namespace tarvok::testing
