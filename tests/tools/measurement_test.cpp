// tarvok sweep / impulse / design end to end on simulated loudspeakers: the sweep is "played"
// through a simulated speaker (convolution plus a little noise), the recovered response is
// compared with the simulation's truth, and the designed preset, run through the effect by
// `tarvok render` with every other stage off, must bring the speaker to its target.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "tests/tools/simulated_loudspeaker.h"
#include "tests/tools/tool_fixture.h"

namespace tarvok::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<double> Column(const Audio& audio, int channel) {
  std::vector<double> out(static_cast<size_t>(audio.Frames()));
  for (int64_t n = 0; n < audio.Frames(); ++n) out[static_cast<size_t>(n)] = audio.At(n, channel);
  return out;
}

Audio FromColumns(int rate, const std::vector<std::vector<double>>& columns) {
  Audio audio;
  audio.sampleRate = rate;
  audio.channels = static_cast<int>(columns.size());
  for (size_t n = 0; n < columns.front().size(); ++n) {
    for (const auto& column : columns) audio.samples.push_back(static_cast<float>(column[n]));
  }
  return audio;
}

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double largest = 0.0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

class MeasurementTest : public ToolTest {
 protected:
  static constexpr int kRate = 48000;

  // The sweep as `tarvok sweep` writes it (5 s keeps the suite short; the default is 10 s).
  Audio MakeSweep(int channels = 1) {
    const std::string path = folder / "sweep.wav";
    const ToolResult made =
        RunTool({"sweep", path, "--seconds", "5", "--tail", "1", "--channels", std::to_string(channels)});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return ReadAudio(path);
  }

  // Plays channel c of `signal` through speakers[c] and writes the recording.
  std::string Record(const std::string& name, const std::vector<Loudspeaker>& speakers, const Audio& signal,
                     const Playback& playback = {}) {
    std::vector<std::vector<double>> channels;
    for (size_t c = 0; c < speakers.size(); ++c) {
      Playback each = playback;
      each.seed = playback.seed + static_cast<uint32_t>(c);
      channels.push_back(PlayThrough(speakers[c], Column(signal, static_cast<int>(std::min<size_t>(c, signal.channels - 1))), each));
    }
    const std::string path = folder / name;
    WriteWav(path, FromColumns(signal.sampleRate, channels), SF_FORMAT_FLOAT);
    return path;
  }

  ToolResult Impulse(const std::string& recording, const std::string& output) {
    return RunTool({"impulse", recording, "--sweep", folder / "sweep.wav", "-o", output});
  }
};

// ---- recovery ------------------------------------------------------------------------------

struct RecoveryCase {
  const char* name;
  std::vector<Loudspeaker> speakers;  // one per recorded channel
};

class ResponseRecovery : public MeasurementTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ResponseRecovery, MagnitudeWithinHalfADecibelOfTheTruth) {
  const RecoveryCase& c = GetParam();
  const Audio sweep = MakeSweep();
  const std::string recording = Record("rec.wav", c.speakers, sweep);
  const ToolResult result = Impulse(recording, folder / "ir.wav");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "signal-to-noise ratio")) << result.out;
  const Audio ir = ReadAudio(folder / "ir.wav");
  ASSERT_EQ(ir.channels, static_cast<int>(c.speakers.size()));
  const std::vector<double> hz = LogFrequencies(50.0, 18000.0, 200);
  for (int channel = 0; channel < ir.channels; ++channel) {
    const std::vector<double> truth = MagnitudeDb(c.speakers[static_cast<size_t>(channel)].response, kRate, hz);
    const std::vector<double> found = MagnitudeDb(Column(ir, channel), kRate, hz);
    EXPECT_LT(LargestDifference(truth, found), 0.5) << c.name << " channel " << channel + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, ResponseRecovery,
    ::testing::Values(RecoveryCase{"TwoWay", {TwoWaySpeaker(48000)}}, RecoveryCase{"InRoom", {SpeakerInRoom(48000)}},
                      RecoveryCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// The recovered pair keeps its relative delay (one start for both channels): 0.5 ms is 24 frames.
TEST_F(MeasurementTest, PairKeepsItsDelay) {
  const Audio sweep = MakeSweep();
  const std::string recording = Record("rec.wav", {TwoWaySpeaker(kRate), TwoWaySpeaker(kRate, -3.0, 24)}, sweep);
  ASSERT_EQ(Impulse(recording, folder / "ir.wav").exitCode, 0);
  const Audio ir = ReadAudio(folder / "ir.wav");
  auto peak = [&](int channel) {
    int64_t at = 0;
    for (int64_t n = 0; n < ir.Frames(); ++n) {
      if (std::fabs(ir.At(n, channel)) > std::fabs(ir.At(at, channel))) at = n;
    }
    return at;
  };
  EXPECT_EQ(peak(1) - peak(0), 24);
  EXPECT_EQ(peak(0), 48) << "the start lies 1 ms before the earliest peak";
}

// Designed together, the louder speaker is cut to the quieter one's level, and the later one's
// delay is reported.
TEST_F(MeasurementTest, PairIsLevelledAndItsDelayReported) {
  const Audio sweep = MakeSweep();
  const std::string recording = Record("rec.wav", {TwoWaySpeaker(kRate), TwoWaySpeaker(kRate, -3.0, 24)}, sweep);
  ASSERT_EQ(Impulse(recording, folder / "ir.wav").exitCode, 0);
  const ToolResult design = RunTool({"design", folder / "ir.wav", "--preset", folder / "p.tkp"});
  ASSERT_EQ(design.exitCode, 0) << design.err;
  EXPECT_TRUE(Contains(design.out, "channel 1: level ")) << design.out;
  EXPECT_TRUE(Contains(design.out, "cut by 3.0 dB to match the quieter, arrives 0.00 ms after the earliest channel"))
      << design.out;
  EXPECT_TRUE(Contains(design.out, "the reference level, arrives 0.50 ms after the earliest channel")) << design.out;
}

double HarmonicDb(const std::string& out, int k) {
  std::smatch match;
  const std::regex pattern(" " + std::to_string(k) + ": (-?[0-9.]+) dB");
  if (!std::regex_search(out, match, pattern)) return 999.0;
  return std::stod(match[1]);
}

TEST_F(MeasurementTest, DistortionProductLandsOutsideTheLinearResponse) {
  const Audio sweep = MakeSweep();
  const Loudspeaker speaker = TwoWaySpeaker(kRate);
  Playback distorted;
  distorted.secondHarmonic = 0.2;  // at the sweep's -6 dBFS: a second harmonic about 26 dB down
  const ToolResult clean = Impulse(Record("clean.wav", {speaker}, sweep), folder / "clean-ir.wav");
  const ToolResult dirty = Impulse(Record("dirty.wav", {speaker}, sweep, distorted), folder / "dirty-ir.wav");
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  ASSERT_EQ(dirty.exitCode, 0) << dirty.err;
  // The product is found where the second harmonic belongs, and well above the clean run's floor.
  EXPECT_GT(HarmonicDb(dirty.out, 2), -45.0) << dirty.out;
  EXPECT_LT(HarmonicDb(clean.out, 2), HarmonicDb(dirty.out, 2) - 20.0) << clean.out;
  // ... and the kept response is still the linear one.
  const std::vector<double> hz = LogFrequencies(50.0, 18000.0, 200);
  const std::vector<double> truth = MagnitudeDb(speaker.response, kRate, hz);
  const std::vector<double> found = MagnitudeDb(Column(ReadAudio(folder / "dirty-ir.wav"), 0), kRate, hz);
  EXPECT_LT(LargestDifference(truth, found), 0.5);
}

// ---- bad recordings ------------------------------------------------------------------------

struct BadRecording {
  const char* name;
  const char* message;
};

class BadRecordings : public MeasurementTest, public ::testing::WithParamInterface<BadRecording> {};

TEST_P(BadRecordings, OneLineNamingTheFaultAndNoFile) {
  const BadRecording& c = GetParam();
  const Audio sweep = MakeSweep();
  const std::string name = c.name;
  std::string recording = folder / "rec.wav";
  if (name == "Empty") {
    WriteWav(recording, Audio{kRate, 1, 0, {}}, SF_FORMAT_FLOAT);
  } else if (name == "OtherSweep") {
    // A recording of a longer sweep over another band.
    const ToolResult other = RunTool({"sweep", folder / "other.wav", "--seconds", "8", "--from", "100", "--to", "8000"});
    ASSERT_EQ(other.exitCode, 0) << other.err;
    recording = Record("rec.wav", {TwoWaySpeaker(kRate)}, ReadAudio(folder / "other.wav"));
  } else if (name == "Clipped") {
    Audio loud = sweep;
    for (float& sample : loud.samples) sample = std::clamp(sample * 4.0f, -1.0f, 1.0f);
    WriteWav(recording, loud, SF_FORMAT_PCM_16);
  } else if (name == "SilentChannel") {
    Audio two = FromColumns(kRate, {PlayThrough(TwoWaySpeaker(kRate), Column(sweep, 0), {}),
                                    std::vector<double>(static_cast<size_t>(sweep.Frames()), 0.0)});
    WriteWav(recording, two, SF_FORMAT_FLOAT);
  }
  const ToolResult result = Impulse(recording, folder / "ir.wav");
  EXPECT_EQ(result.exitCode, 1) << result.err;
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "ir.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadRecordings,
    ::testing::Values(BadRecording{"Empty", "rec.wav: is empty"},
                      BadRecording{"OtherSweep", "rec.wav: channel 1 holds no recording of the sweep"},
                      BadRecording{"Clipped", "rec.wav: channel 1 is clipped"},
                      BadRecording{"SilentChannel", "rec.wav: channel 2 is silent"}),
    [](const ::testing::TestParamInfo<BadRecording>& info) { return std::string(info.param.name); });

// ---- correction ----------------------------------------------------------------------------

struct CorrectionCase {
  const char* name;
  std::vector<Loudspeaker> speakers;  // one per channel
  double tiltDbPerOctave;             // the target: flat when 0
};

class Correction : public MeasurementTest, public ::testing::WithParamInterface<CorrectionCase> {
 protected:
  // Measures the speakers, designs with `designArguments`, renders the sweep through the effect
  // with the preset (every other stage off), plays that through the speakers and measures again;
  // returns the corrected responses and what design printed.
  std::vector<std::vector<double>> Corrected(const std::vector<std::string>& designArguments, ToolResult* design) {
    const std::vector<Loudspeaker>& speakers = GetParam().speakers;
    const int channels = static_cast<int>(speakers.size());
    const Audio sweep = MakeSweep(channels);
    const ToolResult measured = Impulse(Record("rec.wav", speakers, sweep), folder / "ir.wav");
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    std::vector<std::string> args = {"design", folder / "ir.wav", "--preset", folder / "design.tkp"};
    args.insert(args.end(), designArguments.begin(), designArguments.end());
    *design = RunTool(args);
    EXPECT_EQ(design->exitCode, 0) << design->err;
    const std::string machine = folder / "machine.reg";
    WriteText(machine, MachineText(MachineSettings{1, 0, 0}));
    const ToolResult installed = RunTool({"preset", "install", folder / "design.tkp", "--registry", machine});
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    const Audio rendered = Render(machine, sweep, SF_FORMAT_FLOAT, {});
    EXPECT_EQ(rendered.Frames(), sweep.Frames());
    if (rendered.Frames() != sweep.Frames()) return {};
    const ToolResult again = Impulse(Record("corrected.wav", speakers, rendered), folder / "corrected-ir.wav");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const Audio corrected = ReadAudio(folder / "corrected-ir.wav");
    std::vector<std::vector<double>> out;
    for (int c = 0; c < corrected.channels; ++c) out.push_back(Column(corrected, c));
    return out;
  }

  // The corrected response's 1/6-octave level less the target, its mean over 100 Hz-16 kHz removed
  // (the mean is returned in `level`); frequencies the design reported as not corrected for
  // channel `c` are left out (NaN).
  std::vector<double> Deviation(const std::vector<double>& response, const std::string& designOut, int c,
                                const std::vector<double>& hz, double* level) {
    std::vector<double> deviation = MagnitudeDb(response, kRate, hz, 6.0);
    for (size_t i = 0; i < hz.size(); ++i) deviation[i] -= GetParam().tiltDbPerOctave * std::log2(hz[i] / 1000.0);
    double sum = 0.0;
    for (double d : deviation) sum += d;
    *level = sum / static_cast<double>(deviation.size());
    for (double& d : deviation) d -= *level;
    const std::regex shortfall("channel " + std::to_string(c + 1) + ": could not correct ([0-9]+)-([0-9]+) Hz");
    for (auto it = std::sregex_iterator(designOut.begin(), designOut.end(), shortfall); it != std::sregex_iterator();
         ++it) {
      const double from = std::stod((*it)[1]), to = std::stod((*it)[2]);
      for (size_t i = 0; i < hz.size(); ++i) {
        // A 1/6-octave band around a frequency reaches into the shortfall from a twelfth of an octave away.
        if (hz[i] >= from * std::pow(2.0, -1.0 / 12) && hz[i] <= to * std::pow(2.0, 1.0 / 12)) deviation[i] = NAN;
      }
    }
    return deviation;
  }

  static double Largest(const std::vector<double>& deviation) {
    double largest = 0.0;
    for (double d : deviation) {
      if (!std::isnan(d)) largest = std::max(largest, std::fabs(d));
    }
    return largest;
  }
};

TEST_P(Correction, WithinOneAndAHalfDecibelsOfTheTarget) {
  const CorrectionCase& c = GetParam();
  std::vector<std::string> target;
  if (c.tiltDbPerOctave != 0.0) target = {"--target", "tilt=" + std::to_string(c.tiltDbPerOctave)};
  ToolResult design;
  const std::vector<std::vector<double>> corrected = Corrected(target, &design);
  ASSERT_EQ(corrected.size(), c.speakers.size());
  const std::vector<double> hz = LogFrequencies(100.0, 16000.0, 90);
  std::vector<double> levels;
  for (size_t channel = 0; channel < corrected.size(); ++channel) {
    double level = 0.0;
    const std::vector<double> deviation = Deviation(corrected[channel], design.out, static_cast<int>(channel), hz, &level);
    levels.push_back(level);
    const size_t judged = static_cast<size_t>(std::count_if(deviation.begin(), deviation.end(), [](double d) { return !std::isnan(d); }));
    EXPECT_GT(judged, hz.size() / 2) << design.out;
    EXPECT_LT(Largest(deviation), 1.5) << c.name << " channel " << channel + 1 << "\n" << design.out;
    // Before: the speaker as measured, for the record.
    double before = 0.0;
    const double beforeLargest = Largest(Deviation(c.speakers[channel].response, design.out, static_cast<int>(channel), hz, &before));
    std::printf("%s channel %zu: largest deviation from the target over 100 Hz-16 kHz: %.2f dB corrected, %.2f dB uncorrected\n",
                c.name, channel + 1, Largest(deviation), beforeLargest);
  }
  for (size_t channel = 1; channel < levels.size(); ++channel) {
    EXPECT_NEAR(levels[channel], levels[0], 0.5) << "the channels' corrected levels match";
  }
}

// The same measurement corrected by a plain inverse (no smoothing, limits or range) of the same
// length, for comparison: it is printed, and it must not be better than the regularised design.
class PlainComparison : public Correction {};

TEST_P(PlainComparison, PlainInverseDoesNoBetter) {
  const CorrectionCase& c = GetParam();
  ToolResult design;
  const std::vector<std::vector<double>> plain = Corrected({"--plain"}, &design);
  ASSERT_EQ(plain.size(), c.speakers.size());
  const std::vector<double> hz = LogFrequencies(100.0, 16000.0, 90);
  ToolResult regularisedDesign;
  const std::vector<std::vector<double>> regularised = Corrected({}, &regularisedDesign);
  for (size_t channel = 0; channel < plain.size(); ++channel) {
    double level = 0.0;
    // Judged over the same frequencies: those the regularised design could correct.
    std::vector<double> plainDeviation = Deviation(plain[channel], regularisedDesign.out, static_cast<int>(channel), hz, &level);
    const std::vector<double> deviation =
        Deviation(regularised[channel], regularisedDesign.out, static_cast<int>(channel), hz, &level);
    std::printf("%s channel %zu: largest deviation from the target over 100 Hz-16 kHz: %.2f dB plain inverse, %.2f dB designed\n",
                c.name, channel + 1, Largest(plainDeviation), Largest(deviation));
    EXPECT_GE(Largest(plainDeviation), Largest(deviation));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, Correction,
    ::testing::Values(CorrectionCase{"TwoWay", {TwoWaySpeaker(48000)}, 0.0},
                      CorrectionCase{"InRoom", {SpeakerInRoom(48000)}, 0.0},
                      CorrectionCase{"TwoWayTilted", {TwoWaySpeaker(48000)}, -0.5},
                      CorrectionCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 0.0}),
    [](const ::testing::TestParamInfo<CorrectionCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Speakers, PlainComparison,
    ::testing::Values(CorrectionCase{"TwoWay", {TwoWaySpeaker(48000)}, 0.0},
                      CorrectionCase{"InRoom", {SpeakerInRoom(48000)}, 0.0},
                      CorrectionCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 0.0}),
    [](const ::testing::TestParamInfo<CorrectionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
