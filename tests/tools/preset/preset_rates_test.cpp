// tarvok preset build with responses for some rates only: --fill-rates resamples the nearest
// given one, a response for 192000 Hz is refused (or stored with --force), and the preset says
// where each filter came from, wherever it is installed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "apo/settings/preset.h"
#include "tests/tools/support/simulated_loudspeaker.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Runs the tool's preset build on synthetic responses and checks which rates end up with a filter,
// how close the resampled ones stay to the source and what is reported about their origin.
// Responses go out as WAV files and are named in --ir arguments; the built preset is then read
// back either through the Preset parser, for the taps themselves, or through preset show, for the
// text and JSON a user sees. A build has to succeed before its preset can be installed or shown,
// so those steps are asserted before later output is searched.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A correction-like 1024-tap filter at 48000 Hz: a unit tap and two decaying resonances (a cut
// near 300 Hz, a lift near 2 kHz) that die away within the first few hundred taps.
std::vector<double> CorrectionLike() {
  std::vector<double> taps(1024, 0.0);
  taps[0] = 1.0;
  for (size_t n = 0; n < taps.size(); ++n) {
    const double t = static_cast<double>(n);
    // Both sines are zero at n = 0, so the first tap stays exactly 1.0. By the last tap the slower
    // decay is down to exp(-1023 / 60), about 4e-8, so the response ends without a step that would
    // disturb the comparison after resampling.
    taps[n] += -0.02 * std::exp(-t / 60.0) * std::sin(2 * std::numbers::pi * 300.0 * t / 48000.0) +
               0.25 * std::exp(-t / 20.0) * std::sin(2 * std::numbers::pi * 2000.0 * t / 48000.0);
  }
  return taps;
}

class PresetRatesTest : public ToolTest {
 protected:
  // Writes the taps as a mono float WAV and returns its path, ready for an --ir argument. The
  // doubles are narrowed to float here, so checks against the original need a little slack.
  std::string Write(const std::string& name, int rate, const std::vector<double>& taps) {
    Audio audio;
    audio.sampleRate = rate;
    audio.channels = 1;
    for (double tap : taps) audio.samples.push_back(static_cast<float>(tap));
    WriteWav(folder / name, audio, SF_FORMAT_FLOAT);
    return folder / name;
  }

  Preset Parse(const std::string& path) {
    const std::string text = ReadText(path);
    Preset preset;
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // and the preset is returned anyway.
    EXPECT_TRUE(preset.ParsePreset(reinterpret_cast<const BYTE*>(text.data()), text.size()));
    return preset;
  }

  // The channel's taps for `rate` as doubles (1.0 = 2^22), empty when there are none.
  static std::vector<double> Taps(const Preset& preset, int channel, uint32_t rate) {
    ImpulseResponse ir;
    ir.sampleRate = rate;
    // An empty result is how the tests see that the preset offers no filter for this rate.
    if (!preset.LoadChannelFilter(channel, ir)) return {};
    std::vector<double> taps;
    for (int32_t sample : ir.samples) taps.push_back(sample / 4194304.0);
    return taps;
  }
};

TEST_F(PresetRatesTest, FilledRatesKeepTheMagnitudeWithinATenthOfADecibel) {
  const std::vector<double> original = CorrectionLike();
  const std::string given = Write("f48.wav", 48000, original);
  const ToolResult built = RunTool({"preset", "build", "-o", folder / "p.tkp", "--fill-rates", "--channel", "0", "--ir",
                                    "48000=" + given});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  // One given filter at 48000 Hz plus six resampled ones, the seven rates looped over at the end
  // of this test.
  EXPECT_TRUE(Contains(built.out, "1 channel, 7 filters")) << built.out;
  // 1024 taps and 1 ms of lead (48 taps): at 96000 Hz twice as long, cut with the energy reported;
  // at 44100 Hz shorter, padded.
  EXPECT_TRUE(Contains(built.err, "f48.wav resampled to 96000 Hz: cut 2144 taps to 1024 with a 64-tap fade-out; "
                                  "the part cut off held -"))
      << built.err;
  // The 1024 taps plus 48 of lead make 1072; times 44100 / 48000 that is 984.9, so 985 taps, and
  // zeros fill the rest up to 1024.
  EXPECT_TRUE(Contains(built.err, "f48.wav resampled to 44100 Hz: padded 985 taps")) << built.err;
  EXPECT_TRUE(Contains(built.err, "resampled filters start 1 ms later")) << built.err;
  const Preset preset = Parse(folder / "p.tkp");
  // The given rate is stored as given.
  const std::vector<double> stored = Taps(preset, 0, 48000);
  ASSERT_EQ(stored.size(), 1024u);
  // Half a step comes from rounding to 24 bits; the extra tenth allows for the float samples in
  // the WAV.
  for (size_t n = 0; n < stored.size(); ++n) ASSERT_NEAR(stored[n], original[n], 0.6 / 4194304.0) << n;
  for (const uint32_t rate : {44100u, 96000u}) {
    const std::vector<double> resampled = Taps(preset, 0, rate);
    ASSERT_EQ(resampled.size(), 1024u) << rate;
    // Up to 0.9 x the lower of the two Nyquist frequencies.
    const double top = 0.9 * std::min(24000.0, rate / 2.0);
    // The range ends at 19845 Hz for the 44100 Hz filter and at 21600 Hz for the 96000 Hz one,
    // short of the band edge where a resampler's own roll-off would show.
    const std::vector<double> hz = LogFrequencies(20.0, top, 120);
    const std::vector<double> expected = MagnitudeDb(original, 48000, hz);
    const std::vector<double> found = MagnitudeDb(resampled, static_cast<int>(rate), hz);
    for (size_t i = 0; i < hz.size(); ++i) EXPECT_NEAR(found[i], expected[i], 0.1) << rate << " Hz at " << hz[i] << " Hz";
  }
  // Every rate the effect commonly runs at has a filter; 192000 streams use the 96000 one.
  for (const uint32_t rate : {22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 176400u}) {
    EXPECT_EQ(Taps(preset, 0, rate).size(), 1024u) << rate;
  }
  // Filling the rates adds no 192000 Hz filter, since the effect would not load one.
  EXPECT_TRUE(Taps(preset, 0, 192000).empty());
}

TEST_F(PresetRatesTest, FillsFromTheNearestGivenRate) {
  const std::string at44 = Write("f44.wav", 44100, CorrectionLike());
  const std::string at96 = Write("f96.wav", 96000, CorrectionLike());
  const ToolResult built = RunTool({"preset", "build", "-o", folder / "p.tkp", "--fill-rates", "--channel", "0", "--ir",
                                    "44100=" + at44, "--ir", "96000=" + at96});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const ToolResult shown = RunTool({"preset", "show", folder / "p.tkp"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // Nearest is by distance in Hz, not by a simple ratio: 88200 is twice 44100 but only 7800 away
  // from 96000, so it is made from the 96000 Hz response.
  for (const char* line : {"channel 0, 44100 Hz: given (f44.wav)", "channel 0, 96000 Hz: given (f96.wav)",
                           "channel 0, 22050 Hz: resampled from 44100 Hz", "channel 0, 32000 Hz: resampled from 44100 Hz",
                           "channel 0, 48000 Hz: resampled from 44100 Hz", "channel 0, 88200 Hz: resampled from 96000 Hz",
                           "channel 0, 176400 Hz: resampled from 96000 Hz"}) {
    EXPECT_TRUE(Contains(shown.out, line)) << line << "\n" << shown.out;
  }
}

TEST_F(PresetRatesTest, ProvenanceSurvivesInstallAndIsAbsentFromOtherPresets) {
  const std::string given = Write("f48.wav", 48000, CorrectionLike());
  ASSERT_EQ(RunTool({"preset", "build", "-o", folder / "p.tkp", "--fill-rates", "--channel", "1", "--ir", "48000=" + given})
                .exitCode,
            0);
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  ASSERT_EQ(RunTool({"preset", "install", folder / "p.tkp", "--registry", machine}).exitCode, 0);
  // This show reads the preset back from the registry file, so the note has to have been installed
  // together with the filters.
  const ToolResult shown = RunTool({"preset", "show", "--registry", machine});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out, "where the filters came from (the build's note):\n")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "  channel 1, 48000 Hz: given (f48.wav)\n")) << shown.out;
  EXPECT_TRUE(Contains(shown.out, "  channel 1, 96000 Hz: resampled from 48000 Hz\n")) << shown.out;
  const ToolResult json = RunTool({"preset", "show", "--registry", machine, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"sampleRate\": 88200,\n      \"source\": \"resampled from 48000 Hz\"")) << json.out;

  // The same channel bytes without the note (as another writer makes them): no note, and the
  // effect's view of the filters is unchanged.
  const std::string text = ReadText(folder / "p.tkp");
  const size_t note = text.find("tkpv");
  ASSERT_NE(note, std::string::npos);
  // The note follows the channels, so dropping everything from its tag onwards leaves the channel
  // data whole.
  WriteText(folder / "bare.tkp", text.substr(0, note));
  const ToolResult bare = RunTool({"preset", "show", folder / "bare.tkp"});
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  EXPECT_TRUE(Contains(bare.out, "where the filters came from: the preset carries no note of it")) << bare.out;
  // The comparison starts at this heading because the text before it may differ between a registry
  // and a file, and it stops where the note's section begins, the one part meant to differ.
  const std::string withNote = shown.out.substr(shown.out.find("what the effect does"));
  const std::string without = bare.out.substr(bare.out.find("what the effect does"));
  EXPECT_EQ(withNote.substr(0, withNote.find("where the filters")), without.substr(0, without.find("where the filters")));
  const ToolResult bareJson = RunTool({"preset", "show", folder / "bare.tkp", "--json"});
  EXPECT_TRUE(Contains(bareJson.out, "\"sources\": null")) << bareJson.out;
}

// One way of building with a 192000 Hz response, and the exit code and message expected from it.
struct NeverLoaded {
  const char* name;
  std::vector<std::string> extra;  // after the channel's responses
  int exitCode;
  const char* message;             // on stderr
};

// The fixture is already a gtest Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class NeverLoadedRate : public PresetRatesTest, public ::testing::WithParamInterface<NeverLoaded> {};

TEST_P(NeverLoadedRate, IsRefusedOrWithForceStoredWithAWarning) {
  const NeverLoaded& c = GetParam();
  const std::string at192 = Write("f192.wav", 192000, CorrectionLike());
  const std::string at96 = Write("f96.wav", 96000, CorrectionLike());
  std::vector<std::string> args = {"preset", "build",  "-o", folder / "p.tkp", "--channel", "0",
                                   "--ir",   "96000=" + at96, "--ir", "192000=" + at192};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  // The explanation is expected in every case, whether it comes with the refusal or with the
  // warning.
  EXPECT_TRUE(Contains(result.err, "the effect runs 192000 Hz streams with the 96000 Hz filter, its first 512 taps on "
                                   "even positions"))
      << result.err;
  // A refused build must leave no preset file behind; a forced one must write it.
  EXPECT_EQ(std::filesystem::exists(folder / "p.tkp"), c.exitCode == 0);
}

// The case name becomes part of the test name, so it has to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeverLoadedRate,
    ::testing::Values(NeverLoaded{"Refused", {}, 2, "tarvok: --ir 192000="},
                      NeverLoaded{"Forced", {"--force"}, 0, "tarvok: warning: "},
                      NeverLoaded{"ForcedAndFilled", {"--force", "--fill-rates"}, 0, "tarvok: warning: "}),
    [](const ::testing::TestParamInfo<NeverLoaded>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
