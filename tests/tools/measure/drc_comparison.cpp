// A comparison, not a test of the suite: the largest deviation from a flat target over
// 100 Hz-16 kHz of each simulated loudspeaker corrected by `tarvok design`, by a plain inverse of
// the same length (`design --plain`) and by Debian's drc configured to 1024-tap filters. Run by
// scripts/compare-drc; needs drc (apt-get install drc).
#include <fstream>

#include "tests/tools/measure/measurement_fixture.h"

namespace tarvok::testing {
namespace {

// drc's "normal" configuration for 48000 Hz with its filter windows shortened to 1024 taps (the
// smallest windows that feed them scaled in proportion), no microphone compensation, flat target.
std::string DrcConfiguration(const std::string& input, const std::string& output) {
  std::ifstream original("/usr/share/drc/config/48.0 kHz/normal-48.0.drc");
  std::string text, line;
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"BCInFile", input},
      {"PSOutFile", output},
      {"MCFilterType", "N"},
      {"PSPointsFile", "/usr/share/drc/target/48.0 kHz/flat-48.0.txt"},
      {"PSOutWindow", "1024"},
      {"EPLowerWindow", "1022"},
      {"EPPFFinalWindow", "1022"},
      {"ISPELowerWindow", "510"},
      {"ISPEUpperWindow", "382"}};
  while (std::getline(original, line)) {
    for (const auto& [key, value] : changes) {
      if (line.rfind(key + " =", 0) == 0) line = key + " = " + value;
    }
    text += line + "\n";
  }
  return text;
}

class DrcComparison : public Correction {};

TEST_P(DrcComparison, LargestDeviations) {
  const CorrectionCase& c = GetParam();
  const std::vector<double> hz = LogFrequencies(100.0, 16000.0, 90);
  ToolResult design;
  const std::vector<std::vector<double>> designed = Corrected({}, &design);
  ToolResult plainDesign;
  const std::vector<std::vector<double>> plain = Corrected({"--plain"}, &plainDesign);

  const Audio sweep = Measure();
  const Audio measured = ReadAudio(folder / "ir.wav");
  std::vector<std::string> build = {"preset", "build", "-o", folder / "drc.tkp"};
  for (int channel = 0; channel < measured.channels; ++channel) {
    const std::string raw = folder / ("ir" + std::to_string(channel) + ".pcm");
    const std::string out = folder / ("drc" + std::to_string(channel) + ".pcm");
    {
      std::ofstream file(raw, std::ios::binary);
      for (int64_t n = 0; n < measured.Frames(); ++n) {
        const float sample = measured.At(n, channel);
        file.write(reinterpret_cast<const char*>(&sample), sizeof(sample));
      }
    }
    WriteText(folder / "drc.drc", DrcConfiguration(raw, out));
    const std::string command = "cd '" + folder.Path() + "' && drc drc.drc > drc.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(folder / "drc.log");
    const std::string taps = ReadText(out);
    ASSERT_EQ(taps.size(), 1024 * sizeof(float)) << ReadText(folder / "drc.log");
    Audio filter;
    filter.sampleRate = kRate;
    filter.channels = 1;
    filter.samples.resize(1024);
    std::copy(taps.begin(), taps.end(), reinterpret_cast<char*>(filter.samples.data()));
    const std::string wav = folder / ("drc" + std::to_string(channel) + ".wav");
    WriteWav(wav, filter, SF_FORMAT_FLOAT);
    build.insert(build.end(), {"--channel", std::to_string(channel), "--ir", "48000=" + wav});
  }
  const ToolResult built = RunTool(build);
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const std::vector<std::vector<double>> drc = CorrectedWith(folder / "drc.tkp", sweep);

  for (size_t channel = 0; channel < designed.size(); ++channel) {
    double level = 0.0;
    const int index = static_cast<int>(channel);
    // Judged twice: where tarvok's design says it could correct, and over the whole band.
    for (const std::string& judged : {design.out, std::string()}) {
      std::printf("%s channel %zu: largest deviation from flat, 100 Hz-16 kHz (1/6-octave%s): design %.2f dB, plain "
                  "inverse %.2f dB, drc %.2f dB, uncorrected %.2f dB\n",
                  c.name, channel + 1, judged.empty() ? ", every band" : ", bands design corrects",
                  Largest(Deviation(designed[channel], judged, index, hz, &level)),
                  Largest(Deviation(plain[channel], judged, index, hz, &level)),
                  Largest(Deviation(drc[channel], judged, index, hz, &level)),
                  Largest(Deviation(c.speakers[channel].response, judged, index, hz, &level)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Speakers, DrcComparison,
    ::testing::ValuesIn(ComparedSpeakers()), CorrectionCaseName);

}  // namespace
}  // namespace tarvok::testing
