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
#include <sstream>
#include <cstdlib>

#include "tests/tools/measure/measurement_fixture.h"

namespace tarvok::testing {
namespace {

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
    EXPECT_LT(LargestDifference(truth, found), 0.5) << c.name << " channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, ResponseRecovery,
    ::testing::Values(RecoveryCase{"TwoWay", {TwoWaySpeaker(48000)}}, RecoveryCase{"InRoom", {SpeakerInRoom(48000)}},
                      RecoveryCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}},
                      // The kept response must hold the direct sound, not start at the louder reflection.
                      RecoveryCase{"StrongReflection", {SpeakerWithStrongReflection(48000)}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

// The number after `key` in `text` (NAN when missing).
double NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
}

// ---- delays between channels ---------------------------------------------------------------

struct DelayCase {
  const char* name;
  std::vector<Loudspeaker> speakers;  // two
  int delayFrames;                    // channel 1's direct sound after channel 0's
};

class ChannelDelays : public MeasurementTest, public ::testing::WithParamInterface<DelayCase> {};

// "channel C: level ..., arrives X ms after the earliest channel" from design's report (-1 when missing).
double ArrivalMs(const std::string& out, int channel) {
  const size_t line = out.find("channel " + std::to_string(channel) + ": level ");
  const std::string key = "arrives ";
  const size_t at = line == std::string::npos ? line : out.find(key, line);
  return at == std::string::npos ? -1.0 : std::atof(out.c_str() + at + key.size());
}

// One start for both channels keeps their relative delay in the recovered responses, and design
// reports the delay between their first sounds, whichever is louder, a reflection or the direct sound.
TEST_P(ChannelDelays, KeptAndReportedFromTheFirstSounds) {
  const DelayCase& c = GetParam();
  const Audio sweep = MakeSweep();
  const ToolResult impulse = Impulse(Record("rec.wav", c.speakers, sweep), folder / "ir.wav");
  ASSERT_EQ(impulse.exitCode, 0) << impulse.err;
  const Audio ir = ReadAudio(folder / "ir.wav");
  // Each recovered channel matches its true response shifted by one offset, the same for both
  // channels, that puts the direct sound (2 ms of flight after the sweep) near the start.
  std::vector<int64_t> offsets;
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<double>& truth = c.speakers[static_cast<size_t>(channel)].response;
    auto misfit = [&](int64_t offset) {
      double error = 0.0, energy = 0.0;
      for (int64_t n = 0; n < 4800; ++n) {
        const int64_t t = n + offset;
        const double expected = t >= 0 && t < static_cast<int64_t>(truth.size()) ? truth[static_cast<size_t>(t)] : 0.0;
        error += (ir.At(n, channel) - expected) * (ir.At(n, channel) - expected);
        energy += expected * expected;
      }
      return error / energy;
    };
    int64_t best = 0;
    for (int64_t offset = 0; offset <= 96; ++offset) {
      if (misfit(offset) < misfit(best)) best = offset;
    }
    // The rest is the band above the sweep's 20 kHz, which the truth holds and the recovery cannot.
    EXPECT_LT(misfit(best), 0.25) << c.name << " channel " << channel << " is not its true response";
    offsets.push_back(best);
  }
  EXPECT_EQ(offsets[0], offsets[1]) << c.name;
  EXPECT_NEAR(static_cast<double>(offsets[0]), 48.0, 4.0) << "the start lies about 1 ms before the direct sound";
  const ToolResult design = RunTool({"design", folder / "ir.wav", "--preset", folder / "p.tkp"});
  ASSERT_EQ(design.exitCode, 0) << design.err;
  EXPECT_NEAR(ArrivalMs(design.out, 1) - ArrivalMs(design.out, 0), 1000.0 * c.delayFrames / kRate, 0.03) << design.out;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ChannelDelays,
    ::testing::Values(DelayCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 24},
                      DelayCase{"LouderReflectionFirst", {SpeakerWithStrongReflection(48000), TwoWaySpeaker(48000, 0.0, 24)}, 24},
                      DelayCase{"LouderReflectionLater", {TwoWaySpeaker(48000), SpeakerWithStrongReflection(48000, 8)}, 8}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// Designed together, the louder speaker is cut to the quieter one's level, and the later one's
// delay is reported.
TEST_F(MeasurementTest, PairIsLevelledAndItsDelayReported) {
  const Audio sweep = MakeSweep();
  const std::string recording = Record("rec.wav", {TwoWaySpeaker(kRate), TwoWaySpeaker(kRate, -3.0, 24)}, sweep);
  ASSERT_EQ(Impulse(recording, folder / "ir.wav").exitCode, 0);
  const ToolResult design = RunTool({"design", folder / "ir.wav", "--preset", folder / "p.tkp"});
  ASSERT_EQ(design.exitCode, 0) << design.err;
  EXPECT_TRUE(Contains(design.out, "channel 0: level ")) << design.out;
  EXPECT_TRUE(Contains(design.out, "cut by 3.0 dB to match the quieter, arrives 0.00 ms after the earliest channel"))
      << design.out;
  EXPECT_TRUE(Contains(design.out, "the reference level, arrives 0.50 ms after the earliest channel")) << design.out;
}

// A recorder left running: the sweep 25 s into a 40 s recording (more than twice the sweep file,
// so the recording is not held whole but searched as it streams) gives the response of a recording
// of just the sweep, 25 s later.
TEST_F(MeasurementTest, SweepLateInALongRecordingGivesTheSameResponse) {
  const Audio sweep = MakeSweep();
  const std::vector<Loudspeaker> speakers = {SpeakerInRoom(kRate), TwoWaySpeaker(kRate, -3.0, 24)};
  const ToolResult alone = Impulse(Record("alone.wav", speakers, sweep), folder / "alone-ir.wav");
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  Audio late = sweep;
  late.samples.assign(static_cast<size_t>(25 * kRate), 0.0f);
  late.samples.insert(late.samples.end(), sweep.samples.begin(), sweep.samples.end());
  late.samples.resize(static_cast<size_t>(40 * kRate), 0.0f);
  const ToolResult found = Impulse(Record("late.wav", speakers, late), folder / "late-ir.wav");
  ASSERT_EQ(found.exitCode, 0) << found.err;
  const Audio a = ReadAudio(folder / "alone-ir.wav"), b = ReadAudio(folder / "late-ir.wav");
  ASSERT_EQ(a.channels, 2);
  ASSERT_EQ(b.Frames(), a.Frames());
  for (int c = 0; c < 2; ++c) {
    const std::vector<double> x = Column(a, c), y = Column(b, c);
    const double peak = std::fabs(*std::max_element(x.begin(), x.end(), [](double p, double q) { return std::fabs(p) < std::fabs(q); }));
    EXPECT_LT(LargestDifference(x, y), 1e-3 * peak) << "channel " << c;
  }
  const std::string key = "channel 0: first sound at ";
  EXPECT_NEAR(NumberAfter(found.out, key) - NumberAfter(alone.out, key), 25000.0, 0.01) << alone.out << found.out;
}

// Product k's level from impulse's "harmonic products (...) 2: -26.1 dB, 3: ..." (999 when missing).
double HarmonicDb(const std::string& out, int k) {
  const std::string list = "harmonic products (peak against the linear peak) ";
  const size_t start = out.find(list);
  if (start == std::string::npos) return 999.0;
  const std::string key = (k == 2 ? "" : " ") + std::to_string(k) + ": ";
  const size_t at = out.find(key, start + list.size());
  if (at == std::string::npos) return 999.0;
  return std::atof(out.c_str() + at + key.size());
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

// ---- measured responses given as correction filters ----------------------------------------

// `preset build` takes correction filters; a measured response handed to it gets a warning that
// names what gives it away and points to design, and what design made passes without one.
TEST_F(MeasurementTest, PresetBuildWarnsOfMeasuredResponsesNotOfDesignedFilters) {
  const Audio sweep = MakeSweep();
  ASSERT_EQ(Impulse(Record("rec.wav", {SpeakerInRoom(kRate)}, sweep), folder / "ir.wav").exitCode, 0);
  std::vector<double> flight = TwoWaySpeaker(kRate, 0.0, 240).response;
  flight.resize(1024);
  WriteWav(folder / "flight.wav", FromColumns(kRate, {flight}), SF_FORMAT_FLOAT);
  const ToolResult designed = RunTool({"design", folder / "ir.wav", "--preset", folder / "design.tkp"});
  ASSERT_EQ(designed.exitCode, 0) << designed.err;
  ASSERT_EQ(RunTool({"preset", "extract", folder / "design.tkp", folder / "filters"}).exitCode, 0);

  struct Case {
    std::string file;
    std::vector<std::string> signs;  // empty: no warning
  };
  for (const Case& c : {Case{"ir.wav", {"of its energy past tap 1024", "it decays over"}},
                        Case{"flight.wav", {"silent for 7.0 ms before its peak"}},
                        Case{"filters/channel0-48000.wav", {}}, Case{"filters/channel0-44100.wav", {}},
                        Case{"filters/channel0-96000.wav", {}}, Case{"filters/channel0-22050.wav", {}}}) {
    SCOPED_TRACE(c.file);
    const int rate = ReadAudio(folder / c.file).sampleRate;
    const ToolResult built = RunTool({"preset", "build", "-o", folder / "p.tkp", "--channel", "0", "--filter",
                                      std::to_string(rate) + "=" + (folder / c.file)});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const bool warned = Contains(built.err, "looks like a measured response, not a correction filter");
    EXPECT_EQ(warned, !c.signs.empty()) << built.err;
    for (const std::string& sign : c.signs) EXPECT_TRUE(Contains(built.err, sign)) << built.err;
    if (warned) {
      EXPECT_TRUE(Contains(built.err, "make them with tarvok design " + (folder / c.file))) << built.err;
    }
  }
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
  } else if (name == "Drifting") {
    Playback drifting;
    drifting.driftPpm = 500.0;
    recording = Record("rec.wav", {TwoWaySpeaker(kRate)}, sweep, drifting);
  } else if (name == "SilentChannel") {
    Audio two = FromColumns(kRate, {PlayThrough(TwoWaySpeaker(kRate), Column(sweep, 0), {}),
                                    std::vector<double>(static_cast<size_t>(sweep.Frames()), 0.0)});
    WriteWav(recording, two, SF_FORMAT_FLOAT);
  }
  ToolResult result;
  if (name == "Swapped") {
    // The recording (a second longer than the sweep, in a room's background noise) given as the
    // sweep, and the sweep as the recording.
    Audio longer = sweep;
    longer.samples.resize(longer.samples.size() + kRate, 0.0f);
    Playback room;
    room.noiseDb = -50.0;
    Record("longer.wav", {TwoWaySpeaker(kRate)}, longer, room);
    result = RunTool({"impulse", folder / "sweep.wav", "--sweep", folder / "longer.wav", "-o", folder / "ir.wav"});
  } else {
    result = Impulse(recording, folder / "ir.wav");
  }
  EXPECT_EQ(result.exitCode, 1) << result.err;
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  if (name == "Swapped") {
    EXPECT_TRUE(Contains(result.err, "(if the two are the other way round: tarvok impulse RECORDING --sweep SWEEP)"))
        << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "ir.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadRecordings,
    ::testing::Values(BadRecording{"Empty", "rec.wav: is empty"},
                      BadRecording{"OtherSweep", "rec.wav: channel 0 holds no recording of the sweep"},
                      BadRecording{"Clipped", "rec.wav: channel 0 is clipped"},
                      BadRecording{"SilentChannel", "rec.wav: channel 1 is silent"},
                      BadRecording{"Drifting", "rec.wav: channel 0 drifts against the sweep by +50"},
                      BadRecording{"Swapped", "sweep.wav: is 6.50 s long, shorter than the sweep in "}),
    [](const ::testing::TestParamInfo<BadRecording>& info) { return std::string(info.param.name); });

// ---- clock drift -----------------------------------------------------------------------------

struct DriftCase {
  const char* name;
  double ppm;        // the recorder's clock against the player's
  double leadSeconds;  // of the sweep: under 0.15 s it carries no timing marks
};

class ClockDrift : public MeasurementTest, public ::testing::WithParamInterface<DriftCase> {};

// A drift beyond 50 ppm is refused with its estimate, kept with --allow-drift under a warning that
// the signal-to-noise ratio is not to be trusted; a smaller one is reported; a sweep without timing
// marks says the drift was not checked.
TEST_P(ClockDrift, EstimatedAndNamed) {
  const DriftCase& c = GetParam();
  const ToolResult made = RunTool({"sweep", folder / "sweep.wav", "--seconds", "5", "--tail", "1", "--lead",
                                   std::to_string(c.leadSeconds)});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Playback playback;
  playback.driftPpm = c.ppm;
  const std::string recording = Record("rec.wav", {SpeakerInRoom(kRate)}, ReadAudio(folder / "sweep.wav"), playback);
  const ToolResult result = Impulse(recording, folder / "ir.wav");
  const std::string key = "channel 0: drift against the sweep ";
  if (c.leadSeconds < 0.15) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, key + "not checked: the sweep file has no timing marks")) << result.out;
  } else if (std::fabs(c.ppm) <= 50.0) {
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NEAR(NumberAfter(result.out, key), c.ppm, 1.0) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
  } else {
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NEAR(NumberAfter(result.err, "channel 0 drifts against the sweep by "), c.ppm, 1.0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "ir.wav"));
    const ToolResult kept = RunTool({"impulse", recording, "--sweep", folder / "sweep.wav", "-o", folder / "ir.wav",
                                     "--allow-drift"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NEAR(NumberAfter(kept.err, "channel 0 drifts against the sweep by "), c.ppm, 1.0) << kept.err;
    EXPECT_TRUE(Contains(kept.out, "dB, not to be trusted (the recording drifts)")) << kept.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recorders, ClockDrift,
    ::testing::Values(DriftCase{"SameClock", 0.0, 0.5}, DriftCase{"SlightlyFast", 30.0, 0.5},
                      DriftCase{"Fast", 500.0, 0.5}, DriftCase{"Slow", -500.0, 0.5},
                      DriftCase{"SlowByALittleMore", -80.0, 0.5}, DriftCase{"Unmarked", 500.0, 0.1}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

// ---- bad design and sweep arguments --------------------------------------------------------

struct BadArguments {
  const char* name;
  std::vector<std::string> arguments;  // "@" is replaced by the test folder
  int exitCode;
  const char* message;
};

class BadCommandLines : public MeasurementTest, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(BadCommandLines, OneLineAndNoFile) {
  const BadArguments& c = GetParam();
  WriteWav(folder / "silent.wav", Audio{kRate, 1, 0, std::vector<float>(4800, 0.0f)}, SF_FORMAT_FLOAT);
  WriteWav(folder / "ir.wav", FromColumns(kRate, {TwoWaySpeaker(kRate).response}), SF_FORMAT_FLOAT);
  WriteText(folder / "falling.txt", "# a house curve\n100 3\n50 2\n");
  WriteText(folder / "words.txt", "100 loud\n");
  if (std::string(c.name) == "SweepRecording") Record("sweeprec.wav", {TwoWaySpeaker(kRate)}, MakeSweep());
  if (std::string(c.name) == "Noise") {
    std::vector<double> noise(3 * kRate);
    uint32_t state = 1;
    for (double& x : noise) x = 0.1 * (static_cast<double>((state = state * 1664525u + 1013904223u) >> 8) / 8388608.0 - 1.0);
    WriteWav(folder / "noise.wav", FromColumns(kRate, {noise}), SF_FORMAT_FLOAT);
  }
  ExpectRefusal(c.arguments, c.exitCode, c.message);
  EXPECT_FALSE(std::filesystem::exists(folder / "out.tkp"));
  EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadCommandLines,
    ::testing::Values(
        BadArguments{"SilentResponse", {"design", "@silent.wav", "--preset", "@out.tkp"}, 1,
                     "silent.wav: channel 0 is silent: no response to correct"},
        BadArguments{"SweepRecording", {"design", "@sweeprec.wav", "--preset", "@out.tkp"}, 1,
                     "sweeprec.wav: channel 0 looks like a recording of the sweep, not an impulse response"},
        BadArguments{"Noise", {"design", "@noise.wav", "--preset", "@out.tkp"}, 1,
                     "noise.wav: channel 0 looks like music or noise, not an impulse response"},
        BadArguments{"HouseCurveFalling", {"design", "@ir.wav", "--preset", "@out.tkp", "--target", "@falling.txt"}, 2,
                     "falling.txt:3: frequencies must rise (50 Hz follows 100 Hz)"},
        BadArguments{"HouseCurveWords", {"design", "@ir.wav", "--preset", "@out.tkp", "--target", "@words.txt"}, 2,
                     "words.txt:1: expected a frequency in Hz and a level in dB"},
        BadArguments{"TiltNotANumber", {"design", "@ir.wav", "--preset", "@out.tkp", "--target", "tilt=steep"}, 2,
                     "--target tilt=steep: expected tilt=DB"},
        BadArguments{"NoOutput", {"design", "@ir.wav"}, 2, "give --preset OUT.tkp, -o PREFIX or --install MACHINE.reg"},
        BadArguments{"BoostTooLarge", {"design", "@ir.wav", "--preset", "@out.tkp", "--max-boost", "30"}, 2,
                     "--max-boost 30: must be 0 to 24 dB"},
        BadArguments{"SweepAboveNyquist", {"sweep", "@out.wav", "--rate", "44100", "--to", "23000"}, 2,
                     "--to 23000: must be at most 0.45 x the rate (19845 Hz at 44100 Hz)"},
        BadArguments{"SweepAboveItsDocumentedTop", {"sweep", "@out.wav", "--rate", "44100", "--to", "21000"}, 2,
                     "--to 21000: must be at most 0.45 x the rate (19845 Hz at 44100 Hz)"},
        BadArguments{"PreAboveHalfTheWindow", {"impulse", "@ir.wav", "--sweep", "@ir.wav", "-o", "@out.wav", "--window-ms",
                                               "100", "--pre-ms", "50"}, 2,
                     "--pre-ms 50: must be at least 0 and less than half of --window-ms (100)"},
        BadArguments{"SweepTooShort", {"sweep", "@out.wav", "--seconds", "0.5"}, 2, "--seconds 0.5: must be 1 to 120"}),
    [](const ::testing::TestParamInfo<BadArguments>& info) { return std::string(info.param.name); });

TEST_P(Correction, WithinOneAndAHalfDecibelsOfTheTarget) {
  const CorrectionCase& c = GetParam();
  std::vector<std::string> target = c.designArguments;
  if (c.tiltDbPerOctave != 0.0) target.insert(target.end(), {"--target", "tilt=" + std::to_string(c.tiltDbPerOctave)});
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
    EXPECT_LT(Largest(deviation), 1.5) << c.name << " channel " << channel << "\n" << design.out;
    // Before: the speaker as measured, for the record.
    double before = 0.0;
    const double beforeLargest = Largest(Deviation(c.speakers[channel].response, design.out, static_cast<int>(channel), hz, &before));
    std::printf("%s channel %zu: largest deviation from the target over 100 Hz-16 kHz: %.2f dB corrected, %.2f dB uncorrected\n",
                c.name, channel, Largest(deviation), beforeLargest);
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
                c.name, channel, Largest(plainDeviation), Largest(deviation));
    EXPECT_GE(Largest(plainDeviation), Largest(deviation));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, Correction,
    ::testing::Values(CorrectionCase{"TwoWay", {TwoWaySpeaker(48000)}, 0.0},
                      CorrectionCase{"Resonant", {ResonantSpeaker(48000)}, 0.0},
                      CorrectionCase{"InRoom", {SpeakerInRoom(48000)}, 0.0},
                      CorrectionCase{"StrongReflection", {SpeakerWithStrongReflection(48000)}, 0.0},
                      CorrectionCase{"TwoWayTilted", {TwoWaySpeaker(48000)}, -0.5},
                      CorrectionCase{"TwoWayWindowed", {TwoWaySpeaker(48000)}, 0.0, {"--window-cycles", "15"}},
                      CorrectionCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 0.0}),
    CorrectionCaseName);

// The filter `plot design` shows for a channel (its CSV, 1/6-octave smoothed at the measurement's
// rate) is the filter the preset holds, 1024 taps as the effect loads them: the picture and the
// report describe what will play, not the longer response the taps were cut from.
class ClaimedFilter : public Correction {};

TEST_P(ClaimedFilter, StoredTapsMatchThePlottedFilterWithinHalfADecibel) {
  const CorrectionCase& c = GetParam();
  Measure();
  const ToolResult design = RunTool({"design", folder / "ir.wav", "--preset", folder / "p.tkp"});
  ASSERT_EQ(design.exitCode, 0) << design.err;
  // The bass correction 192000 Hz streams keep (the 96000 Hz filter's first 512 taps, 5.3 ms) is
  // less than what the 48000 Hz filter's 21.3 ms keep.
  for (size_t channel = 0; channel < c.speakers.size(); ++channel) {
    const std::string prefix = "channel " + std::to_string(channel) + ": bass 40-200 Hz";
    const size_t line = design.out.find(prefix);
    ASSERT_NE(line, std::string::npos) << design.out;
    const size_t at48 = design.out.find(" % at 48000 Hz", line), at192 = design.out.find(" % at 192000 Hz", line);
    ASSERT_NE(at192, std::string::npos) << design.out;
    auto share = [&](size_t end) { return std::atof(design.out.c_str() + design.out.rfind(' ', end - 1) + 1); };
    EXPECT_LT(share(at192), share(at48)) << design.out;
  }
  const ToolResult shown = RunTool({"preset", "show", folder / "p.tkp"});
  EXPECT_TRUE(Contains(shown.out, "channel 0: bass 40-200 Hz")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "192000 Hz streams (its first 512 taps) by up to")) << shown.out;
  const ToolResult plotted = RunTool({"plot", "design", folder / "ir.wav", "--csv", folder / "design.csv"});
  ASSERT_EQ(plotted.exitCode, 0) << plotted.err;
  const ToolResult extracted = RunTool({"preset", "extract", folder / "p.tkp", folder / "filters"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  // Tables of "frequency_hz,measured_db,target_db,filter_db,corrected_db" rows, one per channel.
  std::vector<std::vector<std::pair<double, double>>> claimed;
  std::istringstream csv(ReadText(folder / "design.csv"));
  for (std::string row; std::getline(csv, row);) {
    if (row.rfind("frequency_hz", 0) == 0) claimed.emplace_back();
    double values[5];
    if (claimed.empty() || std::sscanf(row.c_str(), "%lf,%lf,%lf,%lf,%lf", &values[0], &values[1], &values[2],
                                       &values[3], &values[4]) != 5) {
      continue;
    }
    if (values[0] >= 100.0 && values[0] <= 16000.0) claimed.back().emplace_back(values[0], values[3]);
  }
  ASSERT_EQ(claimed.size(), c.speakers.size());
  for (size_t channel = 0; channel < claimed.size(); ++channel) {
    const Audio taps = ReadAudio(folder / ("filters/channel" + std::to_string(channel) + "-48000.wav"));
    ASSERT_EQ(taps.Frames(), 1024);
    std::vector<double> hz, plottedDb;
    for (const auto& [f, db] : claimed[channel]) {
      hz.push_back(f);
      plottedDb.push_back(db);
    }
    ASSERT_GT(hz.size(), 100u);
    EXPECT_LT(LargestDifference(MagnitudeDb(Column(taps, 0), kRate, hz, 6.0), plottedDb), 0.5)
        << c.name << " channel " << channel + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Speakers, ClaimedFilter, ::testing::ValuesIn(ComparedSpeakers()), CorrectionCaseName);

// A full-scale song through the correction alone, as `design --install` sets it up: the filters
// carry their own headroom, so nothing clips; with --keep-level their boosts clip it.
class FullScaleSong : public Correction {};

TEST_P(FullScaleSong, CorrectionOnlyRenderDoesNotClip) {
  Measure();
  std::vector<double> song(4 * kRate);
  uint32_t state = 3;
  double peak = 0.0;
  for (size_t n = 0; n < song.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    state = state * 1664525u + 1013904223u;
    song[n] = std::sin(2 * M_PI * 55.0 * t) + 0.5 * std::sin(2 * M_PI * 180.0 * t) +
              0.3 * std::sin(2 * M_PI * 2200.0 * t) + 0.2 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    peak = std::max(peak, std::fabs(song[n]));
  }
  for (double& x : song) x /= peak;  // full scale
  WriteWav(folder / "song.wav", FromColumns(kRate, {song, song}), SF_FORMAT_FLOAT);
  for (const bool keepLevel : {false, true}) {
    const std::string machine = folder / (keepLevel ? "kept.reg" : "m.reg");
    ASSERT_EQ(RunTool({"machine", "init", machine}).exitCode, 0);  // the default machine: every stage on
    std::vector<std::string> args = {"design", folder / "ir.wav", "--install", machine};
    if (keepLevel) args.push_back("--keep-level");
    const ToolResult design = RunTool(args);
    ASSERT_EQ(design.exitCode, 0) << design.err;
    EXPECT_TRUE(Contains(design.out, "other stages: no other stage acts")) << design.out;
    const ToolResult render = RunTool({"render", folder / "song.wav", folder / "out.wav", "--registry", machine});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    const std::string all = render.out + render.err;
    EXPECT_EQ(Contains(all, "clipped    0 samples"), !keepLevel) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Speakers, FullScaleSong,
                         ::testing::Values(CorrectionCase{"InRoom", {SpeakerInRoom(48000)}, 0.0},
                                           CorrectionCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 0.0}),
                         CorrectionCaseName);

INSTANTIATE_TEST_SUITE_P(
    Speakers, PlainComparison,
    ::testing::ValuesIn(ComparedSpeakers()), CorrectionCaseName);

}  // namespace
}  // namespace tarvok::testing
