// tarvok render's output: containers and sample formats read back with libsndfile, TPDF dither,
// clipping counts, the speaker positions of WAVE_FORMAT_EXTENSIBLE input.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <map>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr double kConvolutionTolerance = 2e-6;
const ToolTest::Taps kIdentity = {{0, 1.0f}};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RenderOutputTest : public ToolTest {
 protected:
  // Renders `input` to `name` in the folder with `extra` arguments; the result is read back.
  Audio RenderTo(const std::string& machine, const Audio& input, const std::string& name,
                 const std::vector<std::string>& extra, ToolResult* result = nullptr) {
    WriteWav(folder / "in.wav", input, SF_FORMAT_FLOAT);
    std::vector<std::string> args = {"render", folder / "in.wav", folder / name, "--registry", machine};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult run = RunTool(args);
    if (result != nullptr) *result = run;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0) return {};
    return ReadAudio(folder / name);
  }
};

struct FormatCase {
  const char* name;
  const char* file;
  std::vector<std::string> arguments;
  int container;  // libsndfile major format read back
  int subtype;    // and subtype
  int bits;       // integer bits, 0 for float
};

class OutputFormats : public RenderOutputTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OutputFormats, ReadsBackAsTheFormatWithTheRenderedSamples) {
  const FormatCase& c = GetParam();
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  const Audio input = Noise(48000, 2, 9000, 0.5f, 3);
  const Audio output = RenderTo(machine, input, c.file, c.arguments);
  ASSERT_EQ(output.Frames(), input.Frames());
  EXPECT_EQ(output.format & SF_FORMAT_TYPEMASK, c.container);
  EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, c.subtype);
  EXPECT_EQ(output.sampleRate, 48000);
  // Rounding to the step, plus TPDF dither of at most one step either way.
  const double step = c.bits == 0 ? 0.0 : std::ldexp(1.0, 1 - c.bits);
  EXPECT_LE(MaxDifference(output, input, 0, 0, 2), 1.5 * step + kConvolutionTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OutputFormats,
    ::testing::Values(FormatCase{"WavFloatByDefault", "out.wav", {}, SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0},
                      FormatCase{"FlacIs24BitByDefault", "out.flac", {}, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 24},
                      FormatCase{"Flac16", "out.flac", {"--bits", "16"}, SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 16},
                      FormatCase{"W64Pcm16", "out.w64", {"--bits", "16"}, SF_FORMAT_W64, SF_FORMAT_PCM_16, 16},
                      FormatCase{"AiffPcm24", "out.aiff", {"--bits", "24"}, SF_FORMAT_AIFF, SF_FORMAT_PCM_24, 24},
                      FormatCase{"CafPcm32", "out.caf", {"--bits", "32"}, SF_FORMAT_CAF, SF_FORMAT_PCM_32, 32},
                      FormatCase{"CafFloat", "out.caf", {"--bits", "float"}, SF_FORMAT_CAF, SF_FORMAT_FLOAT, 0},
                      FormatCase{"FormatOverridesTheExtension", "out.bin", {"--format", "wav", "--bits", "16"},
                                 SF_FORMAT_WAV, SF_FORMAT_PCM_16, 16}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A constant of 0.3 of a 16-bit step: rounding alone turns it into silence, TPDF dither keeps it
// as the mean of noise of a quarter step squared (1/6 from the dither, 1/12 from the rounding).
TEST_F(RenderOutputTest, DitherKeepsALevelBelowOneStepAsTheMeanOfItsNoise) {
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  constexpr double kLevel = 0.3;  // steps
  Audio input;
  input.sampleRate = 48000;
  input.channels = 2;
  input.samples.assign(2 * 48000, static_cast<float>(kLevel / 32768.0));

  const Audio dithered = RenderTo(machine, input, "dithered.wav", {"--bits", "16"});
  ASSERT_EQ(dithered.Frames(), input.Frames());
  std::map<int, int64_t> counts;
  double sum = 0.0, sumOfSquares = 0.0;
  for (float sample : dithered.samples) {
    const double steps = sample * 32768.0;
    ASSERT_EQ(steps, std::round(steps));
    counts[static_cast<int>(steps)]++;
    sum += steps;
    sumOfSquares += (steps - kLevel) * (steps - kLevel);
  }
  const double n = static_cast<double>(dithered.samples.size());
  EXPECT_NEAR(sum / n, kLevel, 0.01);
  EXPECT_NEAR(sumOfSquares / n, 0.25, 0.01);
  // Triangular noise of one step either way reaches the steps -1, 0, 1 and 2 only.
  for (const auto& [step, count] : counts) EXPECT_TRUE(step >= -1 && step <= 2) << step << " x" << count;

  const Audio rounded = RenderTo(machine, input, "rounded.wav", {"--bits", "16", "--no-dither"});
  ASSERT_EQ(rounded.Frames(), input.Frames());
  for (float sample : rounded.samples) ASSERT_EQ(sample, 0.0f);
}

// A filter of gain 1.9 on noise of 0.9 drives some samples past full scale.
TEST_F(RenderOutputTest, CountsClippedSamplesAndWarns) {
  const std::string machine = MachineWithFilter({{0, 1.9f}}, {48000});
  const Audio input = Noise(48000, 2, 12000, 0.9f, 5);
  ToolResult floatRun;
  const Audio floatOut = RenderTo(machine, input, "float.wav", {"--json"}, &floatRun);
  int64_t beyondOne = 0, beyond16Bit = 0;
  for (float sample : floatOut.samples) {
    if (std::fabs(sample) > 1.0f) ++beyondOne;
    const double step = std::floor(static_cast<double>(sample) * 32768.0 + 0.5);
    if (step > 32767.0 || step < -32768.0) ++beyond16Bit;
  }
  ASSERT_GT(beyondOne, 1000);
  EXPECT_TRUE(Contains(floatRun.out, "\"clipped\": " + std::to_string(beyondOne) + ",")) << floatRun.out;
  EXPECT_TRUE(Contains(floatRun.err, "warning: " + std::to_string(beyondOne) + " samples beyond -1.0..1.0")) << floatRun.err;

  ToolResult intRun;
  const Audio intOut = RenderTo(machine, input, "int.wav", {"--bits", "16", "--no-dither"}, &intRun);
  EXPECT_TRUE(Contains(intRun.out, "clipped    " + std::to_string(beyond16Bit) + " samples")) << intRun.out;
  EXPECT_TRUE(Contains(intRun.err, "warning: " + std::to_string(beyond16Bit) + " samples clipped in the 16-bit output"))
      << intRun.err;
  // Clipped samples sit at full scale, they do not wrap around.
  for (size_t i = 0; i < intOut.samples.size(); ++i) {
    if (floatOut.samples[i] > 1.0f) {
      ASSERT_GE(intOut.samples[i], 32767.0f / 32768.0f) << i;
    }
    if (floatOut.samples[i] < -1.0f) {
      ASSERT_EQ(intOut.samples[i], -1.0f) << i;
    }
  }

  ToolResult quiet;
  RenderTo(machine, input, "quiet.wav", {"--quiet"}, &quiet);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST_F(RenderOutputTest, KeepsTheSpeakerPositionsOfExtensibleInput) {
  const std::string machine = MachineWithFilter(kIdentity, {48000});
  const Audio input = Noise(48000, 4, 4800, 0.25f, 9);
  const std::string in = folder / "quad.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 4;
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // Not the positions a writer assumes for four channels (quadraphonic), so they must be carried over.
  int map[4] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE};
  ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof(map)), SF_TRUE);
  sf_writef_float(file, input.samples.data(), input.Frames());
  sf_close(file);

  for (const char* bits : {"float", "24"}) {
    const std::string out = folder / (std::string("out-") + bits + ".wav");
    const ToolResult run = RunTool({"render", in, out, "--registry", machine, "--bits", bits});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SF_INFO readInfo{};
    SNDFILE* written = sf_open(out.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(written, nullptr);
    int got[4] = {};
    EXPECT_EQ(sf_command(written, SFC_GET_CHANNEL_MAP_INFO, got, sizeof(got)), SF_TRUE) << bits;
    sf_close(written);
    EXPECT_EQ(readInfo.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX) << bits;
    for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(got[channel], map[channel]) << bits << " " << channel;
  }

  // Input without positions gives a plain WAV file, as before.
  const Audio plain = RenderTo(machine, Noise(48000, 2, 4800, 0.25f), "plain.wav", {});
  EXPECT_EQ(plain.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
}

}  // namespace
}  // namespace tarvok::testing
