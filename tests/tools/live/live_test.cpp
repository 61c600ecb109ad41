// tarvok live against a JACK server with the dummy backend: what it records equals tarvok render
// of the same input, an edit of the machine file cross-fades while it plays, and it ends as it
// should when stopped, when the server goes away and when the server changes its period.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/tools/live/live_support.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr int64_t kFadeFrames = 8191;
constexpr int64_t kLatency = 64;
// Two processes plan their FFTs by measuring, so they may pick different (equally exact)
// algorithms: their outputs agree to float rounding, not to the bit.
constexpr double kRunToRunTolerance = 1e-6;
// A frame of the cross-fade one off moves a faded sample by (1/8192) x (0.5 x), about 3e-5 here.
constexpr double kFadeTolerance = 1e-5;


// The gaps of the summary's "gapList": periods the server moved on without the effect.
struct Gap {
  int64_t frame, skipped;
};
std::vector<Gap> Gaps(const std::string& json) {
  std::vector<Gap> gaps;
  for (size_t at = json.find("\"frame\": "); at != std::string::npos; at = json.find("\"frame\": ", at + 1)) {
    const size_t skipped = json.find("\"skipped\": ", at);
    gaps.push_back({std::strtoll(json.c_str() + at + 9, nullptr, 10), std::strtoll(json.c_str() + skipped + 11, nullptr, 10)});
  }
  return gaps;
}
int GapsDuring(const std::string& json, int64_t from, int64_t to) {
  int count = JsonNumber(json, "gaps") > 64 ? 1 : 0;  // more than the summary lists: cannot tell
  for (const Gap& gap : Gaps(json)) count += gap.frame - gap.skipped < to && gap.frame > from ? 1 : 0;
  return count;
}
int64_t SkippedBefore(const std::string& json, int64_t frame) {
  int64_t skipped = 0;
  for (const Gap& gap : Gaps(json)) skipped += gap.frame <= frame ? gap.skipped : 0;
  return skipped;
}

class LiveTest : public ToolTest {
 protected:
  void SetUp() override {
    if (std::system("command -v jackd >/dev/null 2>&1") != 0) FAIL() << "jackd is not installed (scripts/setup installs it)";
  }

  std::unique_ptr<BackgroundProcess> StartLive(const DummyJackServer& server, const std::string& machine,
                                               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {TARVOK_BINARY, "live", "--server", server.Name(), "--name", "tvk", "--json"};
    if (!machine.empty()) {
      args.push_back("--registry");
      args.push_back(machine);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<BackgroundProcess>(args, folder.Path(), "live");
  }

  std::string DefaultMachine() {
    const std::string machine = folder / "machine.reg";
    const ToolResult made = RunTool({"machine", "init", machine});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return machine;
  }
};

class LiveRender : public LiveTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(LiveRender, RecordingEqualsTheRenderOfWhatTheEffectWasFed) {
  const auto [rate, period] = GetParam();
  const std::string machine = DefaultMachine();  // every stage on, the example preset
  const Audio signal = Noise(rate, 2, rate / 2, 0.3f, 7);
  const int64_t recordFrames = signal.Frames() + 4096;
  // A period the server skipped while the signal played (an xrun of a busy machine: the dummy
  // backend keeps wall-clock time) is audio the effect never saw, and no render can match that;
  // such a run is repeated. Periods skipped before are only silence it did not see. A machine on
  // which the test's own clients miss periods in every run cannot keep the server's clock at all,
  // and says nothing about the effect: the test is then skipped, not failed.
  constexpr int kAttempts = 5;
  std::string json;
  std::vector<float> recording;
  int64_t start = -1;
  int64_t missedByPatch = 0;
  bool clockKept = false;  // some run in which the test's own clients missed no period
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    DummyJackServer server(rate, period, folder.Path());
    ASSERT_TRUE(server.Ready()) << server.Log();
    auto live = StartLive(server, machine);
    TestPatch patch(server.Name(), 2);
    ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
    start = patch.Start(signal.samples, recordFrames, 30);
    ASSERT_GE(start, 0);
    ASSERT_TRUE(patch.WaitRecorded(30));
    EXPECT_EQ(patch.ReportedLatency("tvk"), static_cast<jack_nframes_t>(kLatency));
    live->Signal(SIGTERM);
    ASSERT_EQ(live->Wait(30), 0) << live->Err();
    json = live->Out();
    recording = patch.Recorded();
    missedByPatch = patch.Missed();
    clockKept = clockKept || missedByPatch == 0;
    if (GapsDuring(json, start, start + recordFrames) == 0 && missedByPatch == 0) break;
    std::printf("attempt %d: the server skipped %g periods of the effect, %lld of the test's clients (%g xruns); "
                "again\n", attempt, JsonNumber(json, "gaps"), static_cast<long long>(missedByPatch),
                JsonNumber(json, "xruns"));
  }
  if (!clockKept) {
    GTEST_SKIP() << "this machine cannot keep a " << period << "-frame server clock: the test's own clients "
                 << "missed periods in each of " << kAttempts << " runs";
  }
  EXPECT_EQ(JsonNumber(json, "latencyFrames"), kLatency);
  ASSERT_EQ(GapsDuring(json, start, start + recordFrames), 0) << json;
  ASSERT_EQ(missedByPatch, 0);
  EXPECT_EQ(JsonNumber(json, "refusedPeriods"), 0) << json;
  EXPECT_EQ(JsonNumber(json, "realtimeViolations"), 0) << json;
  EXPECT_EQ(JsonNumber(json, "allocations"), 0) << json;
  EXPECT_NE(json.find("stopped by SIGTERM"), std::string::npos) << json;
  const int64_t first = static_cast<int64_t>(JsonNumber(json, "firstFrame"));
  ASSERT_GE(first, 0) << json;
  ASSERT_LE(first, start);

  // The effect ran from `first` on and was fed silence until the signal started: render exactly
  // that, as the engine produced it (latency kept), in buffers of the server's period.
  const int64_t silence = start - first - SkippedBefore(json, start);
  Audio fed{rate, 2, 0, std::vector<float>(static_cast<size_t>((silence + recordFrames) * 2), 0.0f)};
  std::copy(signal.samples.begin(), signal.samples.end(), fed.samples.begin() + silence * 2);
  WriteWav(folder / "fed.wav", fed, SF_FORMAT_FLOAT);
  const ToolResult rendered = RunTool({"render", folder / "fed.wav", folder / "rendered.wav", "--raw", "--registry",
                                       machine, "--buffer-frames", std::to_string(period)});
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  const Audio reference = ReadAudio(folder / "rendered.wav");
  const Audio recorded{rate, 2, 0, recording};
  // Recorded frame n is the stream's frame silence + n.
  const double worst = MaxDifference(reference, recorded, silence, 0, 2);
  EXPECT_LE(worst, kRunToRunTolerance) << "after " << silence << " frames of silence";
  // The signal really went through the chain: the recording is not the input.
  EXPECT_GT(MaxDifference(signal, recorded, 0, 0, 2), 1e-3);
  std::printf("rate %d period %d: largest difference %.3g, load mean %.4f worst %.4f, xruns %g\n", rate, period,
              worst, JsonNumber(json, "loadMean"), JsonNumber(json, "loadWorst"), JsonNumber(json, "xruns"));
}

INSTANTIATE_TEST_SUITE_P(RatesAndPeriods, LiveRender,
                         ::testing::Values(std::pair{48000, 64}, std::pair{48000, 256}, std::pair{48000, 1024},
                                           std::pair{44100, 64}, std::pair{44100, 256}, std::pair{44100, 1024}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "Hz" + std::to_string(info.param.second);
                         });

// A recording of a signal through a one-tap filter of gain `before` that cross-fades, over the
// effect's 8191 frames, to a path of gain `after` that starts empty (its first 64 frames are the
// latency's silence): the frame at which the fade started, the one that explains the whole
// recording, or -1 with the reason in `why`.
int64_t FadeThatExplains(const Audio& recorded, const Audio& signal, double before, double after, std::string* why) {
  auto source = [&](int64_t n, int c) { return n >= kLatency ? static_cast<double>(signal.At(n - kLatency, c)) : 0.0; };
  auto faded = [&](int64_t n, int c, int64_t change) {
    const double x = source(n, c);
    const int64_t since = n - change;
    if (since < 0) return before * x;
    if (since >= kFadeFrames) return after * x;
    const double weight = static_cast<double>(since + 1) / 8192.0;
    return (1.0 - weight) * before * x + weight * (since < kLatency ? 0.0 : after * x);
  };
  // The first frame that is no longer the old signal is at most a few frames after the fade
  // started (where the incoming weight is still tiny).
  int64_t departs = -1;
  for (int64_t n = 0; n < recorded.Frames() && departs < 0; ++n) {
    if (std::fabs(recorded.At(n, 0) - before * source(n, 0)) > kFadeTolerance) departs = n;
  }
  if (departs < 0) {
    *why = "the recording never left the old signal";
    return -1;
  }
  for (int64_t candidate = std::max<int64_t>(0, departs - 64); candidate <= departs; ++candidate) {
    bool all = true;
    for (int64_t n = 0; n < recorded.Frames() && all; ++n) {
      for (int c = 0; c < 2 && all; ++c) all = std::fabs(recorded.At(n, c) - faded(n, c, candidate)) <= kFadeTolerance;
    }
    if (all) return candidate;
  }
  *why = "no 8191-frame cross-fade explains the recording (it departs at frame " + std::to_string(departs) + ")";
  return -1;
}

// Plays a 2 s noise in live on `machine`, makes `edit` 300 ms into it, and records; a run in which
// the server skipped a period of the effect or of the test's clients is repeated from the machine
// file as it was, and a machine that cannot keep the clock in any run skips the test (false).
struct EditRun {
  Audio signal, recorded;
  int64_t start = -1;    // the server's frame of the signal's first frame
  int64_t written = -1;  // the server's frame just after the edit was written
  std::string json, err;
};
bool RunWithEdit(const std::string& machine,
                 const std::function<std::unique_ptr<BackgroundProcess>(const DummyJackServer&)>& startLive,
                 const std::function<void()>& edit, EditRun* run, const std::string& folder) {
  constexpr int kRate = 48000;
  constexpr int kPeriod = 256;
  constexpr int kAttempts = 5;
  run->signal = Noise(kRate, 2, 2 * kRate, 0.5f, 11);
  const std::string original = ReadText(machine);
  bool clockKept = false;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    WriteText(machine, original);
    DummyJackServer server(kRate, kPeriod, folder);
    EXPECT_TRUE(server.Ready()) << server.Log();
    if (!server.Ready()) return false;
    auto live = startLive(server);
    TestPatch patch(server.Name(), 2);
    EXPECT_TRUE(patch.Connect("tvk", 60)) << live->Err();
    run->start = patch.Start(run->signal.samples, run->signal.Frames(), 30);
    EXPECT_GE(run->start, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    edit();
    run->written = patch.FrameTime();
    EXPECT_TRUE(patch.WaitRecorded(30));
    live->Signal(SIGTERM);
    EXPECT_EQ(live->Wait(30), 0) << live->Err();
    run->json = live->Out();
    run->err = live->Err();
    run->recorded = Audio{kRate, 2, 0, patch.Recorded()};
    clockKept = clockKept || patch.Missed() == 0;
    if (GapsDuring(run->json, run->start, run->start + run->signal.Frames()) == 0 && patch.Missed() == 0) return true;
    std::printf("attempt %d: the server skipped %g periods of the effect, %lld of the test's clients; again\n", attempt,
                JsonNumber(run->json, "gaps"), static_cast<long long>(patch.Missed()));
    if (::testing::Test::HasFailure()) return true;
  }
  if (!clockKept) {
    std::printf("this machine cannot keep a %d-frame server clock: the test's own clients missed periods in each of "
                "%d runs\n", kPeriod, kAttempts);
    return false;
  }
  return true;
}

TEST_F(LiveTest, AnEditOfTheMachineFileCrossFadesWhileItPlays) {
  // The filter halves the signal: processed output is 0.5 x, bypassed output is x.
  const std::string machine = MachineWithFilter({{0, 0.5f}}, {48000});
  const std::string original = ReadText(machine);
  EditRun run;
  const bool ran = RunWithEdit(
      machine, [&](const DummyJackServer& server) { return StartLive(server, machine); },
      [&] {
        // As an editor or `tarvok machine set` would: the whole file written anew.
        std::string text = original;
        const std::string bypassOff = "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26\"=dword:00000000";
        const size_t at = text.find(bypassOff);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, bypassOff.size(), "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26\"=dword:00000001");
        WriteText(machine + ".new", text);
        std::rename((machine + ".new").c_str(), machine.c_str());
      },
      &run, folder.Path());
  if (!ran) GTEST_SKIP() << "the server's clock could not be kept in any run";
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(run.err.find("BypassRequest=1"), std::string::npos) << run.err;
  std::string why;
  const int64_t change = FadeThatExplains(run.recorded, run.signal, 0.5, 1.0, &why);
  ASSERT_GE(change, 0) << why;
  // From the write to the fade: the tool's 150 ms of quiet and its 20 ms look, the effect's own
  // 250 ms watcher quiet period, a build, and the next period.
  const double delay = static_cast<double>(run.start + change - run.written) / 48000;
  EXPECT_GE(delay, 0.0);
  EXPECT_LE(delay, 0.15 + 0.02 + 0.25 + 0.25 + 256.0 / 48000);
  std::printf("cross-fade started %.3f s after the write\n", delay);
}

TEST_F(LiveTest, ANewPresetIsCrossFadedInFromASecondInstance) {
  // Installed as "Default" (the effect reads it first) or as the endpoint's own preset.
  for (const bool onEndpoint : {false, true}) {
    SCOPED_TRACE(onEndpoint ? "endpoint preset" : "Default preset");
    std::string machine = MachineWithFilter({{0, 0.5f}}, {48000});
    std::vector<std::string> install = {"preset", "install", folder / "quarter.tkp", "--registry", machine};
    if (onEndpoint) {
      // The same first preset on the endpoint alone, so that the edit changes the endpoint's.
      WriteText(machine, MachineText({}));
      const ToolResult moved = RunTool({"preset", "install", folder / "filter.tkp", "--registry", machine, "--endpoint",
                                        kTestEndpoint});
      ASSERT_EQ(moved.exitCode, 0) << moved.err;
      install.insert(install.end(), {"--endpoint", kTestEndpoint});
    }
    WriteWav(folder / "quarter.wav", Impulse(48000, 1024, {{0, 0.25f}}), SF_FORMAT_FLOAT);
    const ToolResult built = RunTool({"preset", "build", "-o", folder / "quarter.tkp", "--channel", "0", "--filter",
                                      "48000=" + (folder / "quarter.wav"), "--channel", "1", "--filter",
                                      "48000=" + (folder / "quarter.wav")});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EditRun run;
    const bool ran = RunWithEdit(
        machine, [&](const DummyJackServer& server) { return StartLive(server, machine); },
        [&] {
          const ToolResult installed = RunTool(install);
          ASSERT_EQ(installed.exitCode, 0) << installed.err;
        },
        &run, folder.Path());
    if (!ran) GTEST_SKIP() << "the server's clock could not be kept in any run";
    ASSERT_FALSE(HasFailure());
    std::string why;
    const int64_t change = FadeThatExplains(run.recorded, run.signal, 0.5, 0.25, &why);
    ASSERT_GE(change, 0) << why << "\n" << run.err;
    EXPECT_NE(run.err.find(onEndpoint ? "the endpoint's preset (" : "the preset \"Default\" ("), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cross-fading to it"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ConvolverWisdom"), std::string::npos) << run.err;
    EXPECT_EQ(JsonNumber(run.json, "presetFades"), 1) << run.json;
    EXPECT_NE(run.json.find("\"preset\": true"), std::string::npos) << run.json;
    EXPECT_EQ(JsonNumber(run.json, "allocations"), 0) << run.json;
    EXPECT_EQ(JsonNumber(run.json, "realtimeViolations"), 0) << run.json;
    EXPECT_EQ(JsonNumber(run.json, "refusedPeriods"), 0) << run.json;
    // The tool's quiet time and look, the new instance's start (its planner measures), a period.
    const double delay = static_cast<double>(run.start + change - run.written) / 48000;
    EXPECT_GE(delay, 0.0);
    std::printf("%s: cross-fade started %.3f s after the install\n", onEndpoint ? "endpoint" : "Default", delay);
  }
}

TEST_F(LiveTest, AMalformedEditIsReportedAndTheRunningConfigurationKept) {
  DummyJackServer server(48000, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  const std::string machine = DefaultMachine();
  auto live = StartLive(server, machine);
  TestPatch patch(server.Name(), 2);
  ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
  WriteText(machine, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]\n"
                     "\"TarvokEnabled\"=dword:zz\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(live->Running()) << live->Err();
  live->Signal(SIGINT);
  ASSERT_EQ(live->Wait(30), 0) << live->Err();
  EXPECT_NE(live->Err().find(machine + ": line 4"), std::string::npos) << live->Err();
  EXPECT_NE(live->Err().find("the running configuration is kept"), std::string::npos) << live->Err();
  const std::string json = live->Out();
  EXPECT_EQ(JsonNumber(json, "refusedEdits"), 1) << json;
  EXPECT_NE(json.find("\"changes\": []"), std::string::npos) << json;
  EXPECT_NE(json.find("stopped by SIGINT"), std::string::npos) << json;
}

// A machine whose stored wisdom does not prove itself: live says so as it starts, as render does,
// and its summary lists it; the registration it starts with has measured the wisdom anew.
TEST_F(LiveTest, StoredWisdomThatDoesNotProveItselfIsReportedAtTheStart) {
  DummyJackServer server(48000, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  const std::string machine = DefaultMachine();
  WriteText(machine, WithEditedWisdom(ReadText(machine)));
  auto live = StartLive(server, machine);
  TestPatch patch(server.Name(), 2);
  ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
  live->Signal(SIGINT);
  ASSERT_EQ(live->Wait(30), 0) << live->Err();
  const std::string warning = "the stored FFTW wisdom is ignored: its checksum does not match its text; the "
                              "registration measured it anew for this run";
  EXPECT_NE(live->Err().find("tarvok live: warning: " + warning), std::string::npos) << live->Err();
  const std::string json = live->Out();
  const size_t listed = json.find("\"warnings\": [");
  ASSERT_NE(listed, std::string::npos) << json;
  EXPECT_NE(json.find("\"" + warning, listed), std::string::npos) << json;
}

// Closing the terminal it runs in: it stops as on Ctrl-C, and leaves no client holding its name.
TEST_F(LiveTest, AHangUpStopsItCleanly) {
  DummyJackServer server(48000, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  auto live = StartLive(server, "");
  TestPatch patch(server.Name(), 2);
  ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
  live->Signal(SIGHUP);
  ASSERT_EQ(live->Wait(30), 0) << live->Err();
  EXPECT_NE(live->Out().find("stopped by SIGHUP"), std::string::npos) << live->Out();
}

TEST_F(LiveTest, ANewPeriodFromTheServerRelocksTheEffect) {
  DummyJackServer server(48000, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  auto live = StartLive(server, "");
  TestPatch patch(server.Name(), 2);
  ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
  patch.SetPeriod(512);
  const Audio signal = Noise(48000, 2, 24000, 0.3f, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_GE(patch.Start(signal.samples, signal.Frames(), 30), 0);
  ASSERT_TRUE(patch.WaitRecorded(30));
  live->Signal(SIGTERM);
  ASSERT_EQ(live->Wait(30), 0) << live->Err();
  EXPECT_NE(live->Err().find("relocked at 48000 Hz, period 512"), std::string::npos) << live->Err();
  const std::string json = live->Out();
  EXPECT_EQ(JsonNumber(json, "relocks"), 1) << json;
  EXPECT_EQ(JsonNumber(json, "period"), 512) << json;
  // Still processing after the relock: the recording carries the signal.
  const Audio recorded{48000, 2, 0, patch.Recorded()};
  EXPECT_GT(MaxDifference(recorded, Audio{48000, 2, 0, std::vector<float>(recorded.samples.size())}, 0, 0, 2), 0.01);
}

TEST_F(LiveTest, AServerThatGoesAwayEndsItWithAMessage) {
  DummyJackServer server(48000, 256, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();
  auto live = StartLive(server, "");
  {
    TestPatch patch(server.Name(), 2);
    ASSERT_TRUE(patch.Connect("tvk", 60)) << live->Err();
  }
  server.Stop();
  ASSERT_EQ(live->Wait(30), 1) << live->Err();
  EXPECT_NE(live->Out().find("the JACK server went away"), std::string::npos) << live->Out();
}

TEST_F(LiveTest, WithoutAServerItSaysSo) {
  const ToolResult result = RunTool({"live", "--server", "tarvok-no-such-server", "--seconds", "1"});
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_NE(result.err.find("cannot connect to JACK server tarvok-no-such-server"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tarvok::testing
