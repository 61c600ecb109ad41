// tarvok preset extract, and what preset show and install make of a preset cut short.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// A built preset's bytes up to the build's note of where its filters came from (a "tkpv" chunk
// after the last channel, which the effect does not read).
std::string WithoutSourceNote(const std::string& bytes) {
  const size_t note = bytes.rfind("tkpv");
  return note == std::string::npos ? bytes : bytes.substr(0, note);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PresetExtractTest : public ToolTest {
 protected:
  // A two-channel preset: channel 1 at 48000, then channel 0 at 48000 and 44100; returns its path.
  std::string BuildPreset(const std::string& name, const std::vector<std::string>& extra = {}) {
    const std::string preset = folder / name;
    std::vector<std::string> args = {"preset", "build", "-o", preset};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& [channel, rate] : std::vector<std::pair<int, int>>{{1, 48000}, {0, 48000}, {0, 44100}}) {
      if (rate != 44100) {
        args.push_back("--channel");
        args.push_back(std::to_string(channel));
      }
      const std::string ir = folder / ("ir" + std::to_string(channel) + "-" + std::to_string(rate) + ".wav");
      WriteWav(ir, Noise(rate, 1, 1024, 0.7f, static_cast<uint32_t>(channel * 7 + rate)), SF_FORMAT_FLOAT);
      args.push_back("--ir");
      args.push_back(std::to_string(rate) + "=" + ir);
    }
    const ToolResult built = RunTool(args);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return preset;
  }
};

TEST_F(PresetExtractTest, ExtractedFiltersAreThePresetsTaps) {
  const std::string preset = BuildPreset("p.tkp");
  const ToolResult extracted = RunTool({"preset", "extract", preset, folder / "filters"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_TRUE(Contains(extracted.out, "3 filters from " + preset)) << extracted.out;
  for (const auto& [channel, rate] : std::vector<std::pair<int, int>>{{0, 48000}, {0, 44100}, {1, 48000}}) {
    const Audio taps = ReadAudio(folder / ("filters/channel" + std::to_string(channel) + "-" + std::to_string(rate) + ".wav"));
    const Audio source = ReadAudio(folder / ("ir" + std::to_string(channel) + "-" + std::to_string(rate) + ".wav"));
    EXPECT_EQ(taps.sampleRate, rate);
    EXPECT_EQ(taps.channels, 1);
    EXPECT_EQ(taps.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(taps.Frames(), 1024);
    // The stored 24-bit taps, 1.0 being 2^22: the source rounded to that step.
    for (int64_t n = 0; n < 1024; ++n) {
      ASSERT_EQ(taps.At(n, 0), static_cast<float>(std::nearbyint(source.At(n, 0) * 4194304.0) / 4194304.0)) << n;
    }
  }
  // Built again from what was extracted, the preset is the same bytes.
  const std::string rebuilt = folder / "again.tkp";
  const ToolResult again =
      RunTool({"preset", "build", "-o", rebuilt, "--channel", "1", "--ir", "48000=" + folder / "filters/channel1-48000.wav",
               "--channel", "0", "--ir", "48000=" + folder / "filters/channel0-48000.wav", "--ir",
               "44100=" + folder / "filters/channel0-44100.wav"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The build's note of where the filters came from follows the channels and names other files.
  EXPECT_EQ(WithoutSourceNote(ReadText(rebuilt)), WithoutSourceNote(ReadText(preset)));
}

TEST_F(PresetExtractTest, ExampleExtractsAFilterPerChannelAndRate) {
  const ToolResult extracted = RunTool({"preset", "extract", "--example", folder / "example"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  int files = 0;
  for (const char* rate : {"32000", "44100", "48000", "88200", "96000", "192000"}) {
    for (int channel = 0; channel < 2; ++channel) {
      const Audio taps = ReadAudio(folder / ("example/channel" + std::to_string(channel) + "-" + rate + ".wav"));
      EXPECT_EQ(taps.Frames(), 1024);
      EXPECT_EQ(taps.sampleRate, std::stoi(rate));
      ++files;
    }
  }
  EXPECT_EQ(static_cast<int>(std::distance(std::filesystem::directory_iterator(folder / "example"), {})), files);
}

TEST_F(PresetExtractTest, TruncatedLastFilterIsNamedAndNotInstalledWithoutForce) {
  const std::string whole = BuildPreset("whole.tkp");
  // Cut into the last filter's taps (channel 0's second): the effect's parser ends the filter list
  // there and takes the rest as a valid preset. (The build's note after the channels goes too.)
  std::string bytes = WithoutSourceNote(ReadText(whole));
  bytes.resize(bytes.size() - 100);
  const std::string cut = folder / "cut.tkp";
  WriteText(cut, bytes);

  const ToolResult shown = RunTool({"preset", "show", cut});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const size_t lastFilter = bytes.size() + 100 - 3072 - 13;
  EXPECT_TRUE(Contains(shown.out, "truncated preset, " + std::to_string(bytes.size()) +
                                      " bytes: the last channel's filter list is cut short at offset " +
                                      std::to_string(lastFilter) + " (filter chunk declares 3072 sample bytes, only 2972 follow)"))
      << shown.out;
  const ToolResult json = RunTool({"preset", "show", cut, "--json"});
  EXPECT_TRUE(Contains(json.out, "\"truncated\": true,\n  \"truncatedAt\": " + std::to_string(lastFilter))) << json.out;
  const ToolResult wholeJson = RunTool({"preset", "show", whole, "--json"});
  EXPECT_TRUE(Contains(wholeJson.out, "\"truncated\": false,")) << wholeJson.out;

  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  const ToolResult refused = RunTool({"preset", "install", cut, "--registry", machine});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, cut + ": truncated preset")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "--force")) << refused.err;
  EXPECT_EQ(ReadText(machine), MachineText({}));
  const ToolResult forced = RunTool({"preset", "install", cut, "--registry", machine, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "warning: " + cut + " is truncated")) << forced.err;
  EXPECT_NE(ReadText(machine), MachineText({}));
}

TEST_F(PresetExtractTest, ShowCoversEveryCommonRateAndNeverPrintsMinusZero) {
  // A gain a hair below 0 dB rounds to 0 in the JSON: printed as 0, not -0.
  const std::string preset = BuildPreset("p.tkp", {"--master-db", "-0.0001"});
  const ToolResult text = RunTool({"preset", "show", preset});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Channel 0's record follows channel 1's (16 + 10 + 13 + 3072): the offset of the record that answers.
  EXPECT_TRUE(Contains(text.out, "  22050 Hz: channel 0 gain only (+0.00 dB): no filter for 22050 Hz (record at offset 3111);")) << text.out;
  EXPECT_TRUE(Contains(text.out, "  176400 Hz: channel 0 gain only (+0.00 dB): no filter for 176400 Hz (record at offset 3111);")) << text.out;
  EXPECT_TRUE(Contains(text.out, "  192000 Hz: channel 0 gain only (+0.00 dB): no filter for 96000 Hz (record at offset 3111);")) << text.out;
  const ToolResult json = RunTool({"preset", "show", preset, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"masterGainDb\": 0,")) << json.out;
  EXPECT_FALSE(Contains(json.out, "-0,")) << json.out;
  EXPECT_TRUE(Contains(json.out, "\"sampleRate\": 176400,")) << json.out;
}

}  // namespace
}  // namespace tarvok::testing
