// The stages the render reports (its text line, its JSON and its warnings) are the stages the
// effect runs, one row per class of stream. What runs is seen in the effect's output alone:
// a stage runs when switching it off changes the output (the automatic volume, the 3D stage
// without a preset, so that its switch does not also change the filters) and a channel is
// corrected when the render without the preset differs on it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Stages {
  bool correction[2] = {false, false};
  bool threeD = false;
  bool autoVolume = false;
  bool bypassed = false;
};

struct StageRow {
  const char* name;
  int rate;
  int channels;
  MachineSettings settings;
  Stages runs;                    // what the effect is expected to run
  const char* text;               // the report's stage line
  bool autoVolumeUnavailable;     // the render warns so
};

void PrintTo(const StageRow& row, std::ostream* out) { *out << row.name; }

class RenderStagesTest : public ToolTest, public ::testing::WithParamInterface<StageRow> {
 protected:
  // Channel 0 has filters for 44100, 48000 and 96000 Hz, channel 1 for 48000 and 96000 Hz: each a
  // gain of 0.5, which the resynthesis of the 3D switch keeps.
  std::string MachineWithPreset(const MachineSettings& settings) {
    std::vector<std::string> build = {"preset", "build", "-o", folder / "stages.tkp"};
    const std::vector<std::vector<int>> rates = {{44100, 48000, 96000}, {48000, 96000}};
    for (int channel = 0; channel < 2; ++channel) {
      build.insert(build.end(), {"--channel", std::to_string(channel)});
      for (int rate : rates[static_cast<size_t>(channel)]) {
        const std::string filter = folder / ("half" + std::to_string(rate) + ".wav");
        WriteWav(filter, Impulse(rate, 1024, {{0, 0.5f}}), SF_FORMAT_FLOAT);
        build.insert(build.end(), {"--filter", std::to_string(rate) + "=" + filter});
      }
    }
    const ToolResult built = RunTool(build);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    const std::string machine = folder / "preset.reg";
    WriteText(machine, MachineText(settings));
    const ToolResult installed = RunTool({"preset", "install", folder / "stages.tkp", "--registry", machine});
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    return machine;
  }
};

// The "stages" object of a render's JSON: from its key to the line that closes it.
std::string StagesObject(const std::string& json) {
  const size_t start = json.find("\n  \"stages\": {");
  if (start == std::string::npos) return {};
  const size_t end = json.find("\n  }", start);
  return json.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A true/false member of that object (its own members are indented by four spaces; those of the
// objects inside it, deeper).
bool Member(const std::string& object, const std::string& key) {
  const std::string prefix = "\n    \"" + key + "\": ";
  const size_t at = object.find(prefix);
  EXPECT_NE(at, std::string::npos) << key << " in " << object;
  return at != std::string::npos && object.compare(at + prefix.size(), 4, "true") == 0;
}

// The stages the JSON's "off" member gives no reason for (a null: it runs).
Stages FromOff(const std::string& json) {
  const std::string object = StagesObject(json);
  const size_t off = object.find("\n    \"off\": {");
  EXPECT_NE(off, std::string::npos) << object;
  if (off == std::string::npos) return {};
  const std::string member = object.substr(off, object.find("\n    }", off) - off);
  Stages stages;
  stages.threeD = Contains(member, "\n      \"threeD\": null");
  stages.autoVolume = Contains(member, "\n      \"autoVolume\": null");
  const std::string array = "\n      \"correction\": [\n        ";
  const size_t first = member.find(array);
  EXPECT_NE(first, std::string::npos) << member;
  if (first != std::string::npos) {
    stages.correction[0] = member.compare(first + array.size(), 4, "null") == 0;
    const size_t second = member.find("\n        ", first + array.size());
    stages.correction[1] = second != std::string::npos && member.compare(second + 9, 4, "null") == 0;
  }
  stages.bypassed = Member(object, "bypassed");
  return stages;
}

Stages FromJson(const std::string& json) {
  const std::string object = StagesObject(json);
  Stages stages;
  stages.bypassed = Member(object, "bypassed");
  stages.threeD = Member(object, "threeD");
  stages.autoVolume = Member(object, "autoVolume");
  const size_t array = object.find("\n    \"correction\": [\n      ");
  EXPECT_NE(array, std::string::npos) << object;
  if (array != std::string::npos) {
    const size_t first = array + std::string("\n    \"correction\": [\n      ").size();
    stages.correction[0] = object.compare(first, 4, "true") == 0;
    const size_t second = object.find("\n      ", first);
    stages.correction[1] = second != std::string::npos && object.compare(second + 7, 4, "true") == 0;
  }
  return stages;
}

std::string StageLine(const std::string& text) {
  const size_t at = text.find("\nstages     ");
  if (at == std::string::npos) return {};
  const size_t start = at + std::string("\nstages     ").size();
  return text.substr(start, text.find('\n', start) - start);
}

bool ChannelDiffers(const Audio& a, const Audio& b, int channel) {
  if (channel >= a.channels) return false;
  return MaxDifference(a, b, 0, channel, channel + 1) != 0.0;
}

void ExpectSame(const Stages& actual, const Stages& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.bypassed, expected.bypassed);
  EXPECT_EQ(actual.correction[0], expected.correction[0]);
  EXPECT_EQ(actual.correction[1], expected.correction[1]);
  EXPECT_EQ(actual.threeD, expected.threeD);
  EXPECT_EQ(actual.autoVolume, expected.autoVolume);
}

TEST_P(RenderStagesTest, ReportAndJsonSayWhatTheEffectRuns) {
  const StageRow& row = GetParam();
  const std::string withPreset = MachineWithPreset(row.settings);
  const std::string withoutPreset = folder / "none.reg";
  WriteText(withoutPreset, MachineText(row.settings));
  const Audio input = Noise(row.rate, row.channels, row.rate / 8, 0.25f, 11);

  ToolResult text, json;
  const Audio played = Render(withPreset, input, SF_FORMAT_FLOAT, {}, &text);
  const Audio playedAgain = Render(withPreset, input, SF_FORMAT_FLOAT, {"--json"}, &json);
  ASSERT_EQ(played.Frames(), input.Frames());
  ASSERT_EQ(playedAgain.samples, played.samples);
  const Audio autoVolumeOff = Render(withPreset, input, SF_FORMAT_FLOAT, {"--set", "TarvokAutoVolumeEnabled=0"});
  const Audio unfiltered = Render(withoutPreset, input, SF_FORMAT_FLOAT, {});
  const Audio unfiltered3dOff = Render(withoutPreset, input, SF_FORMAT_FLOAT, {"--set", "Tarvok3dEnabled=0"});

  Stages seen;
  for (int channel = 0; channel < 2; ++channel) seen.correction[channel] = ChannelDiffers(played, unfiltered, channel);
  seen.threeD = unfiltered.samples != unfiltered3dOff.samples;
  seen.autoVolume = played.samples != autoVolumeOff.samples;
  seen.bypassed = played.samples == input.samples;
  ExpectSame(seen, row.runs, "what the effect's output shows");

  ExpectSame(FromJson(json.out), seen, "the JSON");
  ExpectSame(FromOff(json.out), seen, "the JSON's reasons");
  // Where channel 0 is filtered at 192000 Hz, with the 96000 Hz taps spread.
  EXPECT_EQ(Contains(StagesObject(json.out), "\"rate\": 96000,\n        \"spread\": true"),
            row.rate == 192000 && seen.correction[0])
      << StagesObject(json.out);
  EXPECT_EQ(StageLine(text.out), row.text) << text.out;
  EXPECT_EQ(Contains(text.err, "automatic volume is unavailable at " + std::to_string(row.rate) + " Hz"),
            row.autoVolumeUnavailable)
      << text.err;
}

MachineSettings Everything() { return {.enabled = 1, .threeD = 1, .autoVolume = 1}; }
MachineSettings AutoVolumeOnly() { return {.enabled = 1, .threeD = 0, .autoVolume = 1}; }
MachineSettings Disabled() { return {.enabled = 0, .threeD = 1, .autoVolume = 1}; }

INSTANTIATE_TEST_SUITE_P(
    Rates, RenderStagesTest,
    ::testing::Values(
        StageRow{"Rate48000", 48000, 2, Everything(), {{true, true}, true, true, false},
                 "correction (channel 0 and 1), 3D (no target curve), auto volume", false},
        StageRow{"Rate44100", 44100, 2, Everything(), {{true, false}, true, true, false},
                 "correction (channel 0), 3D (no target curve), auto volume", false},
        StageRow{"Rate48000Without3d", 48000, 2, AutoVolumeOnly(), {{true, true}, false, true, false},
                 "correction (channel 0 and 1), auto volume", false},
        // No filter in the preset, no band filters for the automatic volume, the crossfeed's
        // filters of another rate.
        StageRow{"Rate22050", 22050, 2, Everything(), {{false, false}, true, false, false}, "3D (no target curve)", true},
        StageRow{"Rate32000", 32000, 2, Everything(), {{false, false}, true, true, false}, "3D (no target curve), auto volume",
                 false},
        StageRow{"Rate96000", 96000, 2, Everything(), {{true, true}, true, true, false},
                 "correction (channel 0 and 1), 3D (no target curve), auto volume", false},
        // The 96000 Hz filters, spread.
        StageRow{"Rate192000", 192000, 2, Everything(), {{true, true}, true, true, false},
                 "correction (channel 0 and 1), 3D (no target curve), auto volume", false},
        StageRow{"OneChannel", 48000, 1, Everything(), {{true, false}, false, false, false}, "correction (channel 0)", false},
        StageRow{"Bypassed", 48000, 2, Disabled(), {{false, false}, false, false, true},
                 "none: bypassed (TarvokEnabled is 0)", false}),
    [](const ::testing::TestParamInfo<StageRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
