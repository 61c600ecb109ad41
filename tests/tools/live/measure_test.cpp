// tarvok measure against a JACK server with the dummy backend: the sweep is played into a test
// client that stands for loudspeakers in a room (delayed, scaled copies into one microphone
// port), and the responses measure writes must be that room's, with the delays between the
// loudspeakers kept frame-exactly; bad ports and a sweep at another rate are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tools/live/jack_room.h"
#include "tests/tools/live/live_support.h"
#include "tests/tools/support/simulated_loudspeaker.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr int kRate = 48000;
// Periods the server ran without a client leave a gap, and measure refuses the recording.
constexpr const char* kGapMessage = "periods without tarvok measure's clients";

std::vector<double> Column(const Audio& audio, int channel) {
  std::vector<double> out(static_cast<size_t>(audio.Frames()));
  for (int64_t n = 0; n < audio.Frames(); ++n) out[static_cast<size_t>(n)] = audio.At(n, channel);
  return out;
}

// "channel C: first sound at X ms" of the report (NAN when missing).
double FirstSoundMs(const std::string& out, int channel) {
  const std::string key = "channel " + std::to_string(channel) + ": first sound at ";
  const size_t at = out.find(key);
  return at == std::string::npos ? NAN : std::atof(out.c_str() + at + key.size());
}

class MeasureTest : public ToolTest {
 protected:
  void SetUp() override {
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) FAIL() << "jackd is not installed (scripts/setup installs it)";
  }

  // A short sweep as tarvok sweep makes it, at `rate`.
  std::string Sweep(int rate) {
    const std::string path = folder / ("sweep" + std::to_string(rate) + ".wav");
    const ToolResult made = RunTool({"sweep", path, "--rate", std::to_string(rate), "--seconds", "1", "--lead", "0.3",
                                     "--tail", "0.5"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path;
  }

  std::vector<std::string> MeasureLine(const DummyJackServer& server, const std::string& sweep, size_t speakers) {
    std::vector<std::string> line = {"measure", "--server", server.Name(), "--sweep", sweep, "--record", "room:mic",
                                     "--recording", folder / "rec.wav", "-o", folder / "ir.wav"};
    for (size_t s = 0; s < speakers; ++s) line.insert(line.end(), {"--play", "room:speaker_" + std::to_string(s + 1)});
    return line;
  }
};

struct RoomCase {
  const char* name;
  int period;
  std::vector<std::vector<RoomPath>> paths;  // per loudspeaker
};

class MeasuredRoom : public MeasureTest, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(MeasuredRoom, ResponsesAreTheRoomsWithTheirDelays) {
  const RoomCase& c = GetParam();
  const std::string sweep = Sweep(kRate);
  // A run in which the server skipped a period of a client is refused by measure and repeated;
  // a machine that skips one in every run says nothing about measure, and the test is skipped.
  constexpr int kAttempts = 5;
  ToolResult result;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    DummyJackServer server(kRate, c.period, folder.Path());
    ASSERT_TRUE(server.Ready()) << server.Log();
    JackRoom room(server.Name(), "room", c.paths);
    result = RunTool(MeasureLine(server, sweep, c.paths.size()));
    if (result.exitCode == 0 || result.err.find(kGapMessage) == std::string::npos) break;
    std::printf("attempt %d: %s; again\n", attempt, result.err.c_str());
  }
  if (result.exitCode != 0 && result.err.find(kGapMessage) != std::string::npos) {
    GTEST_SKIP() << "this machine cannot keep a " << c.period << "-frame server clock: " << kAttempts
                 << " runs had gaps";
  }
  ASSERT_EQ(result.exitCode, 0) << result.err;

  const Audio recording = ReadAudio(folder / "rec.wav");
  const Audio sweepAudio = ReadAudio(sweep);
  ASSERT_EQ(recording.channels, static_cast<int>(c.paths.size())) << "one channel per take";
  EXPECT_EQ(recording.Frames(), sweepAudio.Frames()) << "each take as long as the sweep";
  const Audio ir = ReadAudio(folder / "ir.wav");
  ASSERT_EQ(ir.channels, recording.channels);
  // Smoothed, since the room's combs have notches of -30 dB, and from 100 Hz: a response that is
  // flat down to the sweep's 20 Hz band edge rings there longer than the 1 ms kept before it.
  const std::vector<double> hz = LogFrequencies(100.0, 18000.0, 200);
  for (int s = 0; s < ir.channels; ++s) {
    // The truth, shifted as the kept response is: it starts 1 ms before the earliest first sound.
    std::vector<double> truth(static_cast<size_t>(ir.Frames()), 0.0);
    int earliest = c.paths.front().front().delayFrames;
    for (const auto& speaker : c.paths) earliest = std::min(earliest, speaker.front().delayFrames);
    for (const RoomPath& path : c.paths[static_cast<size_t>(s)]) {
      truth[static_cast<size_t>(path.delayFrames - earliest + kRate / 1000)] += path.gain;
    }
    const std::vector<double> expected = MagnitudeDb(truth, kRate, hz, 6.0), found = MagnitudeDb(Column(ir, s), kRate, hz, 6.0);
    double worst = 0.0;
    for (size_t i = 0; i < hz.size(); ++i) worst = std::max(worst, std::fabs(expected[i] - found[i]));
    EXPECT_LT(worst, 0.5) << c.name << " loudspeaker " << s << "\n" << result.out;
    // The first sound where the direct path puts it: the takes start frame-exactly with their sweeps.
    EXPECT_NEAR(FirstSoundMs(result.out, s), 1000.0 * c.paths[static_cast<size_t>(s)].front().delayFrames / kRate,
                0.1)
        << result.out;
  }
  const std::string drift = "channel 0: drift against the sweep ";
  ASSERT_NE(result.out.find(drift), std::string::npos) << result.out;
  EXPECT_NEAR(std::atof(result.out.c_str() + result.out.find(drift) + drift.size()), 0.0, 1.0) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, MeasuredRoom,
    ::testing::Values(RoomCase{"OneSpeaker", 256, {{{96, 0.5f}, {336, -0.2f}, {1536, 0.3f}}}},
                      // The second loudspeaker 0.5 ms later, heard with a reflection louder than itself.
                      RoomCase{"PairOneWithALouderReflection", 64, {{{96, 0.5f}, {1536, 0.2f}}, {{120, 0.3f}, {1560, 0.45f}}}}),
    [](const ::testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

struct BadMeasure {
  const char* name;
  int exitCode;
  const char* message;
};

class BadMeasures : public MeasureTest, public ::testing::WithParamInterface<BadMeasure> {};

TEST_P(BadMeasures, OneLineAndNoFile) {
  const BadMeasure& c = GetParam();
  const std::string name = c.name;
  DummyJackServer server(kRate, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  // A microphone that hears nothing records silence, which impulse refuses.
  JackRoom room(server.Name(), "room", {{{96, name == "SilentMicrophone" ? 0.0f : 0.5f}}});
  std::vector<std::string> line = MeasureLine(server, Sweep(name == "SweepAtAnotherRate" ? 44100 : kRate), 1);
  if (name == "NoSuchPort") line.insert(line.end(), {"--play", "room:speaker_9"});
  if (name == "CaptureAsPlayback") line.insert(line.end(), {"--play", "room:mic"});
  if (name == "NoServer") line[2] = "tarvok-no-such-server";
  const ToolResult result = RunTool(line);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  // The recording is written before impulse looks at it, and kept when impulse refuses it.
  EXPECT_EQ(std::filesystem::exists(folder / "rec.wav"), name == "SilentMicrophone");
  EXPECT_FALSE(std::filesystem::exists(folder / "ir.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadMeasures,
    ::testing::Values(BadMeasure{"NoSuchPort", 2, "--play room:speaker_9: no such JACK port"},
                      BadMeasure{"CaptureAsPlayback", 2, "--play room:mic: gives a signal (a capture port)"},
                      BadMeasure{"SweepAtAnotherRate", 2, "the sweep is at 44100 Hz, the JACK server runs at 48000 Hz"},
                      BadMeasure{"NoServer", 1, "cannot connect to JACK server tarvok-no-such-server"},
                      BadMeasure{"SilentMicrophone", 1, "rec.wav: channel 0 is silent"}),
    [](const ::testing::TestParamInfo<BadMeasure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
