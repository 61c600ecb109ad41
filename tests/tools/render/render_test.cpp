// tarvok render end to end: what the effect does to a file, measured on the output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/tools/support/tool_fixture.h"
#include "tests/tools/support/tool_shell.h"

namespace tarvok::testing {
namespace {

// Partitioned FFT convolution in single precision rounds: an identity filter returns the input
// within a few float steps of full scale, not bit for bit.
constexpr double kConvolutionTolerance = 2e-6;

const ToolTest::Taps kIdentity = {{0, 1.0f}};

class RenderTest : public ToolTest {};

class IdentityAtRate : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(IdentityAtRate, AlignedOutputEqualsInput) {
  const int rate = GetParam();
  const std::string machine = MachineWithFilter(kIdentity, {rate});
  const Audio input = Noise(rate, 2, rate / 2 + 123, 0.5f);
  ToolResult result;
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {}, &result);
  ASSERT_EQ(output.sampleRate, rate);
  ASSERT_EQ(output.channels, 2);
  EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_LE(MaxDifference(output, input, 0, 0, 2), kConvolutionTolerance);
  EXPECT_NE(result.out.find("latency    64 frames"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Rates, IdentityAtRate, ::testing::Values(44100, 48000, 96000));

// A single tap at m delays by m frames, whatever the buffering.
struct DelayCase {
  int tap;
  std::vector<std::string> arguments;
};

class DelayFilter : public ToolTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayFilter, DelaysByTheTapPosition) {
  const DelayCase& c = GetParam();
  const std::string machine = MachineWithFilter({{c.tap, 1.0f}}, {48000});
  const Audio input = Noise(48000, 2, 20000, 0.5f, 7);
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, c.arguments);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_LE(MaxDifference(output, input, c.tap, 0, 2), kConvolutionTolerance);
  // Before the tap the filter has nothing to give yet.
  double leading = 0.0;
  for (int64_t n = 0; n < c.tap; ++n) leading = std::max({leading, std::fabs(double{output.At(n, 0)}), std::fabs(double{output.At(n, 1)})});
  EXPECT_LE(leading, kConvolutionTolerance);
}

INSTANTIATE_TEST_SUITE_P(Taps, DelayFilter,
                         ::testing::Values(DelayCase{1, {}}, DelayCase{100, {}}, DelayCase{1023, {}},
                                           DelayCase{100, {"--buffer-frames", "37"}},
                                           DelayCase{100, {"--in-place", "--buffer-frames", "1000"}}));

TEST_F(RenderTest, RawOutputIsDelayedByExactly64Frames) {
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  const Audio input = Noise(48000, 2, 10000, 0.5f, 3);
  ToolResult result;
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {"--raw", "--json"}, &result);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_LE(MaxDifference(output, input, 64, 0, 2), kConvolutionTolerance);
  for (int64_t n = 0; n < 64; ++n) {
    ASSERT_EQ(output.At(n, 0), 0.0f) << "frame " << n;
  }
  // One frame more or less would leave the whole signal off by a frame.
  EXPECT_GT(MaxDifference(output, input, 63, 0, 2), 0.1);
  EXPECT_GT(MaxDifference(output, input, 65, 0, 2), 0.1);
  EXPECT_NE(result.out.find("\"latencyFrames\": 64"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"raw\": true"), std::string::npos) << result.out;
}

TEST_F(RenderTest, EightChannelsKeepChannelsTwoToSevenAligned) {
  const std::string machine = MachineWithFilter({{5, 1.0f}}, {48000});
  const Audio input = Noise(48000, 8, 6000, 0.5f, 11);
  const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {});
  ASSERT_EQ(output.channels, 8);
  ASSERT_EQ(output.Frames(), input.Frames());
  // Channels 0 and 1 are filtered (here: 5 frames of delay), 2 to 7 only wait out the latency,
  // which the aligned output removes: they come back untouched.
  EXPECT_LE(MaxDifference(output, input, 5, 0, 2), kConvolutionTolerance);
  EXPECT_EQ(MaxDifference(output, input, 0, 2, 8), 0.0);
}

TEST_F(RenderTest, SixteenBitFileIsNegotiatedToFloat) {
  const std::string machine = MachineWithFilter(kIdentity, {44100});
  const Audio input = Noise16(44100, 2, 8000, 0.5f, 5);
  ToolResult result;
  const Audio output = Render(machine, input, SF_FORMAT_PCM_16, {"--json"}, &result);
  EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_LE(MaxDifference(output, input, 0, 0, 2), kConvolutionTolerance);
  EXPECT_NE(result.out.find("\"offeredFormat\": \"16-bit PCM, 2 channels, 44100 Hz\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"negotiatedFormat\": \"32-bit float, 2 channels, 44100 Hz\""), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"formatChanged\": true"), std::string::npos) << result.out;
}

TEST_F(RenderTest, FloatFileIsAcceptedAsItIs) {
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  ToolResult result;
  Render(machine, Noise(48000, 2, 2000, 0.5f), SF_FORMAT_FLOAT, {"--json"}, &result);
  EXPECT_NE(result.out.find("\"formatChanged\": false"), std::string::npos) << result.out;
}

TEST_F(RenderTest, SummaryCountsBuffersWithAPartialLastOne) {
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  ToolResult result;
  // 1000 frames plus 64 of flush in buffers of 300: 300, 300, 300, 164.
  Render(machine, Noise(48000, 1, 1000, 0.5f), SF_FORMAT_FLOAT, {"--buffer-frames", "300", "--json"}, &result);
  EXPECT_NE(result.out.find("\"buffers\": 4"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"streamFrames\": 1064"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"outputFrames\": 1000"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"realtimeViolations\": 0"), std::string::npos) << result.out;
  // One channel: only channel 0 is there to be corrected.
  EXPECT_NE(result.out.find("\"correction\": [\n      true,\n      false\n    ]"), std::string::npos) << result.out;
}

// The README's example: a machine from `machine init` (registration stores the transforms'
// wisdom in it), rendered twice. With the same stored wisdom the convolver plans the same
// algorithms, so the two outputs agree to the last bit.
TEST_F(RenderTest, TwoRendersWithTheSameStoredWisdomAreIdentical) {
  const std::string machine = folder / "my.reg";
  const ToolResult init = RunTool({"machine", "init", machine});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  std::stringstream text;
  text << std::ifstream(machine).rdbuf();
  ASSERT_NE(text.str().find("\"ConvolverWisdom\"=hex:"), std::string::npos) << "no wisdom in the machine file";
  const Audio input = Noise(48000, 2, 96000, 0.5f, 3);
  const Audio first = Render(machine, input, SF_FORMAT_FLOAT, {});
  const Audio second = Render(machine, input, SF_FORMAT_FLOAT, {});
  ASSERT_EQ(first.samples.size(), input.samples.size());
  ASSERT_EQ(second.samples.size(), first.samples.size());
  EXPECT_EQ(std::memcmp(first.samples.data(), second.samples.data(), first.samples.size() * sizeof(float)), 0);
}

// A machine without stored wisdom (the built-in default machine, or a file saved without it) plans
// from the wisdom the first such render left in the user's cache: renders of one file agree to
// the last bit, the cache is written once, and a cache that is not wisdom is measured over.
TEST_F(RenderTest, MachinesWithoutStoredWisdomPlanFromTheUsersCache) {
  const std::string cache = folder / "cache";
  // The one cache file, named after the module.
  auto cacheFile = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(cache + "/tarvok")) {
      if (entry.path().filename().string().rfind("convolver-wisdom-", 0) == 0) return entry.path().string();
    }
    return std::string();
  };
  WriteWav(folder / "in.wav", Noise(48000, 2, 48000, 0.5f, 5), SF_FORMAT_FLOAT);
  const std::string withoutWisdom = MachineWithFilter(kIdentity, {48000});
  ASSERT_EQ(ReadText(withoutWisdom).find("ConvolverWisdom"), std::string::npos);
  auto render = [&](const std::string& output, const std::string& machine) {
    std::string command = "XDG_CACHE_HOME=" + ShellQuote(cache) + " " + ToolForShell() + " render --quiet in.wav " + output;
    if (!machine.empty()) command += " --registry " + ShellQuote(machine);
    const ToolResult run = RunShell(command, folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadAudio(folder / output).samples;
  };
  // The first render measures and fills the cache; every later one, on either machine, plans from it.
  std::filesystem::remove_all(cache);
  const std::vector<float> first = render("first.wav", "");
  const std::string cached = cacheFile();
  ASSERT_TRUE(std::filesystem::exists(cached));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache + "/tarvok"), {}), 1);
  const std::string wisdom = ReadText(cached);
  const auto written = std::filesystem::last_write_time(cached);
  EXPECT_EQ(render("second.wav", ""), first) << "default machine";
  const std::vector<float> fromFile = render("file-first.wav", withoutWisdom);
  EXPECT_EQ(render("file-second.wav", withoutWisdom), fromFile) << "machine file without wisdom";
  EXPECT_EQ(ReadText(cached), wisdom);
  EXPECT_EQ(std::filesystem::last_write_time(cached), written) << "the cache is written once";
  WriteText(cached, "not wisdom");
  EXPECT_EQ(render("third.wav", "").size(), first.size());
  EXPECT_NE(ReadText(cached), "not wisdom");
  // A machine file's own wisdom is its own: the cache neither replaces it nor takes it up.
  std::filesystem::remove_all(cache);
  const std::string initialised = folder / "my.reg";
  ASSERT_EQ(RunTool({"machine", "init", initialised}).exitCode, 0);
  render("own.wav", initialised);
  EXPECT_FALSE(std::filesystem::exists(cache + "/tarvok"));
}

// A machine whose stored wisdom does not prove itself renders as ever, and says why it ignored
// the wisdom; `register` says it stored new wisdom, after which renders say nothing of it.
TEST_F(RenderTest, StoredWisdomThatDoesNotProveItselfIsReportedAndReplacedByRegister) {
  const std::string machine = folder / "my.reg";
  ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);
  std::stringstream read;
  read << std::ifstream(machine).rdbuf();
  const std::string file = read.str();
  const std::string sealed = StoredWisdomIn(file);
  ASSERT_EQ(sealed.rfind("TarvokWisdom 1 ", 0), 0u) << sealed.substr(0, 40);
  const std::string unsealed = sealed.substr(sealed.find('\n') + 1);
  const std::string edited = StoredWisdomIn(WithEditedWisdom(file));
  struct Case {
    const char* name;
    std::string value;
    const char* reason;
  };
  const Case cases[] = {{"an earlier version's", unsealed, "it carries no format version"},
                        {"edited", edited, "its checksum does not match its text"}};
  const Audio input = Noise(48000, 2, 4800, 0.5f, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(machine) << WithStoredWisdom(file, c.value);
    ASSERT_EQ(StoredWisdomIn(WithStoredWisdom(file, c.value)), c.value);
    ToolResult rendered;
    const Audio output = Render(machine, input, SF_FORMAT_FLOAT, {}, &rendered);
    EXPECT_EQ(output.Frames(), input.Frames());
    EXPECT_NE(rendered.err.find(std::string("warning: the stored FFTW wisdom is ignored: ") + c.reason),
              std::string::npos)
        << rendered.err;
    const ToolResult registered = RunTool({"register", "--registry", machine});
    ASSERT_EQ(registered.exitCode, 0) << registered.err;
    EXPECT_NE(registered.out.find("the stored FFTW wisdom was ignored ("), std::string::npos) << registered.out;
    Render(machine, input, SF_FORMAT_FLOAT, {}, &rendered);
    EXPECT_EQ(rendered.err.find("wisdom"), std::string::npos) << rendered.err;
  }
}

// The real-time figures are measured on the thread that runs APOProcess, with every stage on and
// slots rebuilt and faded by changes: after the first buffer no system call and no allocation.
TEST_F(RenderTest, ApoProcessMakesNoSystemCallOrAllocationAfterTheFirstBuffer) {
  const std::string machine = MachineWithFilter(kIdentity, {48000}, {1, 1, 1, 2});
  ToolResult result;
  Render(machine, Noise(48000, 2, 24000, 0.5f), SF_FORMAT_FLOAT,
         {"--json", "--at", "0.1", "Tarvok3dEnabled=0", "--at", "0.2", "TarvokEnabled=0", "--at", "0.3",
          "TarvokEnabled=1"},
         &result);
  const std::size_t realtime = result.out.find("\"realtime\": {");
  ASSERT_NE(realtime, std::string::npos) << result.out;
  const std::string figures = result.out.substr(realtime);
  const std::size_t later = figures.find("\"laterBuffers\": {");
  ASSERT_NE(later, std::string::npos) << figures;
  // Where the build cannot trap system calls (ThreadSanitizer), their count is blind.
  if (figures.find("\"systemCallsTrapped\": true") != std::string::npos) {
    EXPECT_NE(figures.find("\"systemCalls\": 0", later), std::string::npos) << figures;
    EXPECT_LT(figures.find("\"systemCalls\": 0", later), figures.find("\"sanitizerSystemCalls\"", later));
  }
  EXPECT_LT(figures.find("\"allocations\": 0", later), figures.find("\"minorFaults\"", later)) << figures;
  EXPECT_NE(result.out.find("\"realtimeViolations\": 0"), std::string::npos) << result.out;
  // The text summary says the same in words.
  const ToolResult text = RunTool({"render", folder / "in.wav", folder / "out.wav", "--registry", machine});
  EXPECT_NE(text.out.find("real time  inside APOProcess after the first buffer: "), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("no lock, wait, allocation or system call"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace tarvok::testing
