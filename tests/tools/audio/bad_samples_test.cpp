// Inputs whose samples are not audio (NaN, infinite, beyond full scale): each command that reads
// them says so, with where the first one stands, instead of calling the input silent or blaming
// something else.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The JSON object after `key` in the summary, whitespace removed.
std::string ObjectAfter(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": {");
  if (at == std::string::npos) return "";
  std::string object;
  for (size_t i = at; i < json.size() && json[i] != '}'; ++i) {
    if (json[i] != ' ' && json[i] != '\n') object += json[i];
  }
  return object + "}";
}

// About 1 % of the samples NaN or infinite: channel 1 every 50 frames from frame 250, and channel 0
// at frame 260 (later, on a lower channel); one sample at 1.5 on channel 0, frame 700.
constexpr int64_t kSpoiledCount = (47950 - 250) / 50 + 1 + 1;

Audio Spoiled() {
  Audio audio = Noise(48000, 2, 48000, 0.5f, 4);
  const float kinds[] = {kNaN, kInfinity, -kInfinity};
  for (int64_t frame = 250; frame < audio.Frames(); frame += 50) {
    audio.samples[static_cast<size_t>(frame * 2 + 1)] = kinds[(frame / 50) % 3];
  }
  audio.samples[260 * 2] = kNaN;
  audio.samples[700 * 2] = 1.5f;
  return audio;
}

TEST_F(ToolTest, RenderCountsAndLocatesSamplesThatAreNotAudio) {
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000});
  ToolResult run;
  Render(machine, Spoiled(), SF_FORMAT_FLOAT, {"--json"}, &run);
  const std::string in = folder / "in.wav";
  const int64_t expected = kSpoiledCount;
  EXPECT_TRUE(Contains(run.err, "tarvok: warning: " + in + ": " + std::to_string(expected) +
                                    " samples are NaN or infinite, the first at channel 1, frame 250"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, in + ": 1 sample is beyond full scale (-1.0..1.0), the first at channel 0, frame 700"))
      << run.err;
  EXPECT_EQ(ObjectAfter(run.out, "nonFinite"),
            "\"nonFinite\":{\"count\":" + std::to_string(expected) + ",\"channel\":1,\"frame\":250}");
  EXPECT_EQ(ObjectAfter(run.out, "overFullScale"), "\"overFullScale\":{\"count\":1,\"channel\":0,\"frame\":700}");
  // The levels are those of the real samples, not "silence".
  EXPECT_FALSE(Contains(run.out, "\"peakDb\": null")) << run.out;
}

TEST_F(ToolTest, CleanInputHasNoSuchWarning) {
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000});
  ToolResult run;
  Render(machine, Noise(48000, 2, 4800, 0.5f, 4), SF_FORMAT_FLOAT, {"--json"}, &run);
  EXPECT_FALSE(Contains(run.err, "NaN")) << run.err;
  EXPECT_EQ(ObjectAfter(run.out, "nonFinite"), "\"nonFinite\":{\"count\":0,\"channel\":null,\"frame\":null}");
}

TEST_F(ToolTest, DesignRefusesAResponseWithANaN) {
  Audio response = Impulse(48000, 1024, {{0, 1.0f}});
  response.samples[1] = kNaN;
  WriteWav(folder / "ir.wav", response, SF_FORMAT_FLOAT);
  ExpectRefusal({"design", "@ir.wav", "--preset", "@p.tkp"}, 1,
                "@ir.wav: 1 sample is NaN or infinite, the first at channel 0, frame 1; not a measured response");
  EXPECT_EQ(folder.Files(), std::vector<std::string>{"ir.wav"});
}

TEST_F(ToolTest, ImpulseRefusesARecordingWithANaN) {
  ASSERT_EQ(RunTool({"sweep", folder / "sweep.wav", "--seconds", "2"}).exitCode, 0);
  Audio recording = ReadAudio(folder / "sweep.wav");
  recording.samples[4800] = kNaN;
  WriteWav(folder / "rec.wav", recording, SF_FORMAT_FLOAT);
  ExpectRefusal({"impulse", "@rec.wav", "--sweep", "@sweep.wav", "-o", "@ir.wav"}, 1,
                "@rec.wav: 1 sample is NaN or infinite, the first at channel 0, frame 4800; no response can be "
                "measured through them (record again)");
}

}  // namespace
}  // namespace tarvok::testing
