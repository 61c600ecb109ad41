// The steps the measurement tests share: make the sweep, "record" it through simulated
// loudspeakers, recover the responses, and judge a correction by measuring the speakers again
// behind the effect.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/support/simulated_loudspeaker.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<double> Column(const Audio& audio, int channel) {
  std::vector<double> out(static_cast<size_t>(audio.Frames()));
  for (int64_t n = 0; n < audio.Frames(); ++n) out[static_cast<size_t>(n)] = audio.At(n, channel);
  return out;
}

inline Audio FromColumns(int rate, const std::vector<std::vector<double>>& columns) {
  Audio audio;
  audio.sampleRate = rate;
  audio.channels = static_cast<int>(columns.size());
  for (size_t n = 0; n < columns.front().size(); ++n) {
    for (const auto& column : columns) audio.samples.push_back(static_cast<float>(column[n]));
  }
  return audio;
}

inline double LargestDifference(const std::vector<double>& a, const std::vector<double>& b) {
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

// ---- correction ----------------------------------------------------------------------------

struct CorrectionCase {
  const char* name;
  std::vector<Loudspeaker> speakers;  // one per channel
  double tiltDbPerOctave;             // the target: flat when 0
  std::vector<std::string> designArguments = {};  // more options for design
};

// The loudspeakers every correction is compared on: the two-way speaker, the same with an 18 dB
// resonance, the same in a room, outdoors with a reflection louder than the direct sound, and the
// left/right pair 3 dB and 0.5 ms apart, each against a flat target.
inline std::vector<CorrectionCase> ComparedSpeakers() {
  return {CorrectionCase{"TwoWay", {TwoWaySpeaker(48000)}, 0.0},
          CorrectionCase{"Resonant", {ResonantSpeaker(48000)}, 0.0},
          CorrectionCase{"InRoom", {SpeakerInRoom(48000)}, 0.0},
          CorrectionCase{"StrongReflection", {SpeakerWithStrongReflection(48000)}, 0.0},
          CorrectionCase{"Pair", {TwoWaySpeaker(48000), TwoWaySpeaker(48000, -3.0, 24)}, 0.0}};
}
inline std::string CorrectionCaseName(const ::testing::TestParamInfo<CorrectionCase>& info) { return info.param.name; }

class Correction : public MeasurementTest, public ::testing::WithParamInterface<CorrectionCase> {
 protected:
  // Measures the speakers, designs with `designArguments`, renders the sweep through the effect
  // with the preset (every other stage off), plays that through the speakers and measures again;
  // returns the corrected responses and what design printed.
  std::vector<std::vector<double>> Corrected(const std::vector<std::string>& designArguments, ToolResult* design) {
    const Audio sweep = Measure();
    std::vector<std::string> args = {"design", folder / "ir.wav", "--preset", folder / "design.tkp"};
    args.insert(args.end(), designArguments.begin(), designArguments.end());
    *design = RunTool(args);
    EXPECT_EQ(design->exitCode, 0) << design->err;
    return CorrectedWith(folder / "design.tkp", sweep);
  }

  // Plays the sweep (one channel per speaker) through the speakers into ir.wav; returns the sweep.
  Audio Measure() {
    const std::vector<Loudspeaker>& speakers = GetParam().speakers;
    const Audio sweep = MakeSweep(static_cast<int>(speakers.size()));
    const ToolResult measured = Impulse(Record("rec.wav", speakers, sweep), folder / "ir.wav");
    EXPECT_EQ(measured.exitCode, 0) << measured.err;
    return sweep;
  }

  // The responses of the speakers behind the effect running `preset` (every other stage off).
  std::vector<std::vector<double>> CorrectedWith(const std::string& preset, const Audio& sweep) {
    const std::vector<Loudspeaker>& speakers = GetParam().speakers;
    const std::string machine = folder / "machine.reg";
    WriteText(machine, MachineText(MachineSettings{1, 0, 0}));
    // --force: a plain inverse, a comparison only, peaks far above what install takes by itself.
    const ToolResult installed = RunTool({"preset", "install", preset, "--registry", machine, "--force"});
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
    // Lines "channel C: could not correct FROM-TO Hz ...".
    const std::string prefix = "channel " + std::to_string(c) + ": could not correct ";
    for (size_t at = designOut.find(prefix); at != std::string::npos; at = designOut.find(prefix, at + 1)) {
      const double from = std::atof(designOut.c_str() + at + prefix.size());
      const size_t dash = designOut.find('-', at + prefix.size());
      const double to = std::atof(designOut.c_str() + dash + 1);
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

}  // namespace tarvok::testing
