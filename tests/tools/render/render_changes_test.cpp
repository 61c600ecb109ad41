// tarvok render --at: settings written while the stream runs land on the requested frame, with
// the effect's cross-fade, identically on every run.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr int kRate = 48000;
constexpr int64_t kFadeFrames = 8191;
constexpr int64_t kLatency = 64;
// The fade mixes two single-precision chains; FFT rounding of the 0.5-tap filter stays far below
// this, while a change one frame off moves a faded sample by (1/8192) x (0.5 x) = 3e-5 here.
constexpr double kTolerance = 1e-5;
// The convolver's FFT plans are measured when the effect starts, so two runs may pick different
// (equally exact) algorithms: their outputs agree to float rounding, not to the bit.
constexpr double kRunToRunTolerance = 1e-6;

// What the effect puts out on frame n (n - at frames after a change to a configuration that
// gives `newGain` x, from one that gave `oldGain` x): the incoming configuration starts with
// cleared delay lines and convolvers, so for its first 64 frames it contributes silence.
double Faded(double x, int64_t sinceChange, double oldGain, double newGain) {
  if (sinceChange < 0) return oldGain * x;
  if (sinceChange >= kFadeFrames) return newGain * x;
  const double weight = static_cast<double>(sinceChange + 1) / 8192.0;
  const double incoming = sinceChange < kLatency ? 0.0 : newGain * x;
  return (1.0 - weight) * oldGain * x + weight * incoming;
}

class RenderChanges : public ToolTest, public ::testing::WithParamInterface<std::vector<std::string>> {
 protected:
  // The filter halves the signal: processed output is 0.5 x, bypassed output is x.
  std::string HalvingMachine() { return MachineWithFilter({{0, 0.5f}}, {kRate}); }
};

TEST_P(RenderChanges, BypassToggleCrossFadesOver8191FramesAtTheRequestedTime) {
  const std::string machine = HalvingMachine();
  const Audio input = Noise(kRate, 2, kRate, 0.5f, 21);
  std::vector<std::string> arguments = {"--at", "0.25", "BypassRequest=1"};
  arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, arguments);
  ASSERT_EQ(output.Frames(), input.Frames());
  const int64_t at = kRate / 4;
  // Raw output keeps the 64 frames of latency in front; the change still lands on frame `at` of
  // the output.
  const bool raw = std::find(GetParam().begin(), GetParam().end(), "--raw") != GetParam().end();
  const int64_t shift = raw ? 64 : 0;
  for (int64_t n = 0; n < input.Frames(); ++n) {
    for (int c = 0; c < 2; ++c) {
      const double source = n >= shift ? input.At(n - shift, c) : 0.0;
      ASSERT_NEAR(output.At(n, c), Faded(source, n - at, 0.5, 1.0), kTolerance) << "frame " << n << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, RenderChanges,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--in-place"},
                                           std::vector<std::string>{"--raw"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           return info.param.empty() ? std::string("Separate")
                                                     : info.param[0] == "--raw" ? std::string("Raw") : std::string("InPlace");
                         });

class RenderChangesRepeat : public RenderChanges {};

TEST_F(RenderChangesRepeat, SeveralChangesGiveTheSameOutputOnEveryRun) {
  // Full processing with every stage on, changed four times, twice within one fade.
  MachineSettings settings;
  settings.threeD = 1;
  settings.autoVolume = 1;
  const std::string machine = MachineWithFilter({{0, 0.7f}, {3, 0.2f}}, {kRate}, settings);
  const Audio input = Noise(kRate, 2, kRate, 0.3f, 33);
  const std::vector<std::string> changes = {"--at", "0.1", "3DSoundTarget=2",   "--at", "0.3",
                                            "TarvokEnabled=0", "--at", "0.35", "TarvokEnabled=1",
                                            "--at", "0.6", "SpeakerMode=0"};
  ToolResult first;
  const Audio once = Render(machine, input, SF_FORMAT_FLOAT, changes, &first);
  const Audio twice = Render(machine, input, SF_FORMAT_FLOAT, changes);
  ASSERT_EQ(once.Frames(), input.Frames());
  ASSERT_EQ(once.samples.size(), twice.samples.size());
  for (size_t i = 0; i < once.samples.size(); ++i) {
    ASSERT_NEAR(once.samples[i], twice.samples[i], kRunToRunTolerance) << "sample " << i;
  }
  EXPECT_NE(first.out.find("change     SpeakerMode=0 at 0.600 s (output frame 28800)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("at the end: none: bypassed (the endpoint's speaker mode is not 1)"), std::string::npos)
      << first.out;
}

TEST_F(RenderChangesRepeat, ChangeAtTheStartActsFromTheFirstFrame) {
  const std::string machine = HalvingMachine();
  const Audio input = Noise(kRate, 2, 12000, 0.5f, 9);
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {"--at", "0", "TarvokEnabled=off"});
  ASSERT_EQ(output.Frames(), input.Frames());
  for (int64_t n = 0; n < input.Frames(); ++n) {
    ASSERT_NEAR(output.At(n, 0), Faded(input.At(n, 0), n, 0.5, 1.0), kTolerance) << "frame " << n;
  }
}

TEST_F(RenderChangesRepeat, ChangeThatDoesNotAlterTheSignalPathLeavesTheOutputAlone) {
  const std::string machine = HalvingMachine();
  const Audio input = Noise(kRate, 2, 12000, 0.5f, 4);
  // Automatic volume switched off while it is off already: no rebuild, no fade.
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {"--at", "0.1", "TarvokAutoVolumeEnabled=0"});
  ASSERT_EQ(output.Frames(), input.Frames());
  double worst = 0.0;
  for (int64_t n = 0; n < input.Frames(); ++n) worst = std::max(worst, std::fabs(output.At(n, 0) - 0.5 * input.At(n, 0)));
  EXPECT_LE(worst, kTolerance);
}

TEST_F(RenderChangesRepeat, SettingOnAMachineWithoutASettingsKeyIsTaken) {
  // No settings key: every stage runs with its default. The tool gives the effect an empty key
  // to watch (which changes nothing), so switching the effect off mid-stream still works.
  std::string machine = MachineText({});
  machine.erase(machine.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund"), machine.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft") -
                                                                               machine.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund"));
  ASSERT_EQ(machine.find("Mirelund"), std::string::npos);
  WriteText(folder / "bare.reg", machine);
  const Audio input = Noise(kRate, 2, 24000, 0.3f, 8);
  ToolResult result;
  const Audio output = Render(folder / "bare.reg", input, SF_FORMAT_FLOAT, {"--at", "0.1", "TarvokEnabled=0"}, &result);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_NE(result.out.find("stages     3D (no target curve), auto volume"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("at the end: none: bypassed (TarvokEnabled is 0)"), std::string::npos) << result.out;
  // Processed before the change; once its fade is over, the bypassed effect passes the input on.
  Audio before = input;
  before.samples.resize(4800 * 2);
  EXPECT_GT(MaxDifference(output, before, 0, 0, 2), 0.01);
  Audio after = input;
  const int64_t settled = 4800 + kFadeFrames;
  after.samples.erase(after.samples.begin(), after.samples.begin() + settled * 2);
  EXPECT_EQ(MaxDifference(output, after, settled, 0, 2), 0.0);
}

}  // namespace
}  // namespace tarvok::testing
