// tarvok preset build / show / install / export-reg end to end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Runs the tool's preset commands on files in the fixture's folder and checks the exit code, the
// printed text and the bytes written. A test typically writes a float WAV response, builds a
// preset from it, installs that into a registry text file standing for a machine, and shows it
// again from the preset or from the machine. Malformed presets are put together byte by byte
// instead, so that each fault sits at a known offset. The parameterized suites derive from this
// fixture and take their inputs and expected messages from tables. Steps within a test depend on
// the files left by the steps before, so their order matters.
class PresetTest : public ToolTest {
 protected:
  // Writes the response under the given name and returns its path. Float samples matter: taps such
  // as 1.999 or 2.5 lie beyond full scale, and an integer format could not hold them for the tool
  // to judge.
  std::string Response(const std::string& name, int rate, int length, const Taps& taps, int channels = 1) {
    const std::string path = folder / name;
    Audio audio = Impulse(rate, length, taps);
    if (channels != 1) {
      Audio wide;
      wide.sampleRate = rate;
      wide.channels = channels;
      // Interleaves by repeating each mono sample once per channel, so 1024 mono samples become
      // 1024 frames of two equal samples, and the length in frames stays as asked.
      for (float sample : audio.samples) wide.samples.insert(wide.samples.end(), static_cast<size_t>(channels), sample);
      audio = wide;
    }
    WriteWav(path, audio, SF_FORMAT_FLOAT);
    return path;
  }

  // Bytes of a preset file.
  std::vector<unsigned char> Bytes(const std::string& path) {
    // The copy turns char into unsigned char, which lets the tests compare with values such as
    // 0xF0. Where char is signed, that byte would read as a negative number and never match.
    const std::string text = ReadText(path);
    return std::vector<unsigned char>(text.begin(), text.end());
  }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A filter's peak gain: above 0 dB a full-scale input clips behind it (build warns), above
// +24 dB install refuses it unless forced.
struct LoudFilter {
  const char* name;
  std::vector<std::pair<int, float>> taps;
  // Kept as text because it goes unchanged onto the command line. The expected peak already
  // includes it.
  const char* gainDb;
  const char* peak;    // what build and install say
  bool warned;         // build warns
  bool refused;        // install refuses without --force
};

class PeakGains : public PresetTest, public ::testing::WithParamInterface<LoudFilter> {};

// Takes one filter through build, install and, if that is refused, a forced install. The same peak
// text must appear at build and at install, so a change to its rounding or sign has to reach both.
TEST_P(PeakGains, ReportedWarnedAndGuarded) {
  const LoudFilter& c = GetParam();
  const std::string preset = folder / "p.tkp";
  const ToolResult built = RunTool({"preset", "build", "-o", preset, "--channel", "0", "--gain-db", c.gainDb, "--ir",
                                    "48000=" + Response("f.wav", 48000, 1024, c.taps)});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_TRUE(Contains(built.out, std::string("peak gain: channel 0's 48000 Hz filter peaks at ") + c.peak)) << built.out;
  // Comparing two booleans checks both directions: the warning must be there for loud filters and
  // must be absent for the others.
  EXPECT_EQ(Contains(built.err, "a full-scale input clips behind it"), c.warned) << built.err;

  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  const ToolResult installed = RunTool({"preset", "install", preset, "--registry", machine});
  EXPECT_EQ(installed.exitCode, c.refused ? 1 : 0) << installed.err;
  // Also works in both directions. A refused install must leave the text identical, and an
  // accepted one must have changed it, which catches an install that reports success but writes
  // nothing.
  EXPECT_EQ(ReadText(machine) == MachineText({}), c.refused) << "a refused preset leaves the machine as it was";
  if (!c.refused) {
    EXPECT_TRUE(Contains(installed.out, std::string("peaks at ") + c.peak)) << installed.out;
    return;
  }
  EXPECT_TRUE(Contains(installed.err, std::string("peaks at ") + c.peak + " (with its channel gain), more than +24 dB"))
      << installed.err;
  // The refused attempt was just shown to leave the machine as it was, so this run differs from it
  // by --force alone.
  const ToolResult forced = RunTool({"preset", "install", preset, "--registry", machine, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "installed because of --force")) << forced.err;
}

// Gives taps 0 to count - 1 the same value. Equal positive taps add up in full at 0 Hz, so the
// peak is count times value, which makes the expected decibels easy to work out by hand.
std::vector<std::pair<int, float>> Run(int count, float value) {
  std::vector<std::pair<int, float>> taps;
  for (int i = 0; i < count; ++i) taps.emplace_back(i, value);
  return taps;
}

// The cases sit on both sides of the two limits. Boost is over 0 dB but under +24 dB, so it is
// warned about and still installed. BoostLowered has the same taps, and 6.02 - 6.5 = -0.48 dB,
// printed as -0.5, brings no warning. Hostile passes both limits. The name becomes part of the
// test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Filters, PeakGains,
    ::testing::Values(LoudFilter{"Unity", {{0, 1.0f}}, "0", "+0.0 dB", false, false},
                      // Two unit taps: 2 at 0 Hz, +6.02 dB; the channel gain counts too.
                      LoudFilter{"Boost", Run(2, 1.0f), "0", "+6.0 dB", true, false},
                      LoudFilter{"BoostLowered", Run(2, 1.0f), "-6.5", "-0.5 dB", false, false},
                      // 16 taps of 1.99: 31.84 at 0 Hz, +30.06 dB.
                      LoudFilter{"Hostile", Run(16, 1.99f), "0", "+30.1 dB", true, true}),
    [](const ::testing::TestParamInfo<LoudFilter>& info) { return std::string(info.param.name); });

// What install and show say of the stages that act besides the correction, from the machine's
// settings: each that runs is named with what it does; none, and the loudspeakers get the
// correction alone.
struct StagesCase {
  const char* name;
  // The table fills this by position: first the value behind TarvokEnabled, then the 3D stage,
  // then the automatic volume, and in AllOn a fourth that is reported as target curve 2.
  // Reordering the members would silently change what the cases mean.
  MachineSettings settings;
  std::vector<const char*> said;     // in both install's and show's output
  std::vector<const char*> notSaid;  // in neither
};

class OtherStages : public PresetTest, public ::testing::WithParamInterface<StagesCase> {};

// The single tap of 0.5 peaks at -6.02 dB, so no gain warning or refusal gets in the way, and the
// outcome depends on the machine's settings alone.
TEST_P(OtherStages, NamedByInstallAndShow) {
  const StagesCase& c = GetParam();
  const std::string preset = folder / "p.tkp";
  ASSERT_EQ(RunTool({"preset", "build", "-o", preset, "--channel", "0", "--ir",
                     "48000=" + Response("f.wav", 48000, 1024, {{0, 0.5f}})})
                .exitCode,
            0);
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText(c.settings));
  const ToolResult installed = RunTool({"preset", "install", preset, "--registry", machine});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const ToolResult shown = RunTool({"preset", "show", "--registry", machine});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // Install and show are held to the same lines, so wording changed in one of them must be changed
  // in the other.
  for (const std::string& out : {installed.out, shown.out}) {
    for (const char* line : c.said) EXPECT_TRUE(Contains(out, line)) << out;
    for (const char* line : c.notSaid) EXPECT_FALSE(Contains(out, line)) << out;
  }
}

// Disabled has both stages switched on in its settings, yet the 3D stage must not be reported as
// on, because the bypassed effect runs neither. AllOn also expects the settings that would turn
// the extra stages off. Its curve text stops at the opening bracket, which leaves the description
// inside free to change.
INSTANTIATE_TEST_SUITE_P(
    Settings, OtherStages,
    ::testing::Values(
        StagesCase{"CorrectionAlone", {1, 0, 0}, {"other stages: no other stage acts"}, {"3D stage is on", "automatic volume is on"}},
        StagesCase{"AllOn", {1, 1, 1, 2},
                   {"the 3D stage is on: its crossfeed mixes each channel into the other and target curve 2 (",
                    "the automatic volume is on", "Tarvok3dEnabled=0 TarvokAutoVolumeEnabled=0"},
                   {"no other stage acts"}},
        StagesCase{"AutoVolumeOnly", {1, 0, 1}, {"the automatic volume is on"}, {"3D stage is on", "no other stage acts"}},
        StagesCase{"Disabled", {0, 1, 1}, {"the effect is bypassed (TarvokEnabled is 0)"}, {"3D stage is on"}}),
    [](const ::testing::TestParamInfo<StagesCase>& info) { return std::string(info.param.name); });

TEST_F(PresetTest, RoundTripsThroughBuildInstallAndShow) {
  const std::string left48 = Response("l48.wav", 48000, 1024, {{0, 1.0f}, {10, -0.25f}});
  const std::string left44 = Response("l44.wav", 44100, 1024, {{0, 0.5f}});
  // Just inside the range of the stored format: 1.0 is 2^22 in a signed 24-bit number, so values
  // have to stay below 2. The tap of 2.5 in the build faults is over it.
  const std::string right48 = Response("r48.wav", 48000, 1024, {{2, 1.999f}});
  const std::string preset = folder / "p.tkp";
  // Options after a --channel belong to that channel until the next one, so -6 dB and two
  // responses go to channel 0, and the bypass, 2.5 dB and one response to channel 1. The reported
  // peak is 1.94 - 6 = -4.06 dB, which leaves out the -3 dB master gain. Without its bypass,
  // channel 1 would be the loudest at 6.02 + 2.5 = 8.52 dB.
  const ToolResult built =
      RunTool({"preset", "build", "-o", preset, "--master-db", "-3", "--channel", "0", "--gain-db", "-6", "--ir",
               "48000=" + left48, "--ir", "44100=" + left44, "--channel", "1", "--bypass", "--gain-db", "2.5", "--ir",
               "48000=" + right48});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  EXPECT_TRUE(Contains(built.out, "2 channels, 3 filters")) << built.out;
  // The loudest filter the effect runs: channel 1 is bypassed, channel 0's 48000 Hz filter peaks
  // at +1.94 dB before its -6 dB gain.
  EXPECT_TRUE(Contains(built.out, "peak gain: channel 0's 48000 Hz filter peaks at -4.1 dB")) << built.out;

  // Taps as stored: 1.0 is 2^22, little-endian 24-bit.
  const std::vector<unsigned char> bytes = Bytes(preset);
  // After the channels, the build's note of where each filter came from (ignored by the effect).
  const std::string note = "0 48000 given (l48.wav)\n0 44100 given (l44.wav)\n1 48000 given (r48.wav)\n";
  // A 16-byte header, then per channel a 10-byte head and its filters, each with a 13-byte head
  // and 1024 taps of 3 bytes. That makes 16 + 10 + 6170 + 10 + 3085 = 9291 bytes, and the offsets
  // expected from show below follow from the same sizes.
  const size_t channelBytes = 16u + 10 + 2 * (13 + 3072) + 10 + 13 + 3072;
  // The note has an 8-byte head of its own, a 4-byte tag and 4 more bytes, and then the text up to
  // the end of the file.
  ASSERT_EQ(bytes.size(), channelBytes + 8 + note.size());
  EXPECT_EQ(std::string(bytes.begin() + channelBytes, bytes.begin() + channelBytes + 4), "tkpv");
  EXPECT_EQ(std::string(bytes.begin() + channelBytes + 8, bytes.end()), note);
  // Offset 39, the first tap of channel 0's first filter. Filters are stored in the order given,
  // so this is the 48000 Hz one, and tap 10 starts 30 bytes later at 69.
  const size_t firstTaps = 16 + 10 + 13;
  EXPECT_EQ(bytes[firstTaps + 0], 0x00);
  EXPECT_EQ(bytes[firstTaps + 1], 0x00);
  EXPECT_EQ(bytes[firstTaps + 2], 0x40);  // 0x400000 = 2^22
  const size_t tenth = firstTaps + 3 * 10;  // -0.25 = -2^20 = 0xF00000
  EXPECT_EQ(bytes[tenth + 2], 0xF0);
  EXPECT_EQ(bytes[tenth + 1], 0x00);

  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  const ToolResult installed = RunTool({"preset", "install", preset, "--registry", machine});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;

  // The preset is read once from its file and once from the machine, and both must give the same
  // values. This is what shows that installing loses nothing.
  for (const std::vector<std::string>& show :
       {std::vector<std::string>{"preset", "show", preset, "--json"},
        std::vector<std::string>{"preset", "show", "--registry", machine, "--json"}}) {
    const ToolResult shown = RunTool(show);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const std::string& json = shown.out;
    // The comma is part of the match, so that -3 is not also found in a value such as -3.5 or -30.
    EXPECT_TRUE(Contains(json, "\"masterGainDb\": -3,")) << json;
    EXPECT_TRUE(Contains(json, "\"gainDb\": -6,")) << json;
    EXPECT_TRUE(Contains(json, "\"gainDb\": 2.5,")) << json;
    EXPECT_TRUE(Contains(json, "\"bypass\": true")) << json;
    // Line breaks, indentation and the order of the fields are part of the match, so a change to
    // the JSON layout fails here even if the values are right.
    EXPECT_TRUE(Contains(json, "\"sampleRate\": 44100,\n          \"format\": 0,\n          \"taps\": 1024,\n"
                               "          \"usable\": true"))
        << json;
  }
  const ToolResult text = RunTool({"preset", "show", "--registry", machine});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Chunks where the parser found them: channel 0 after the 16-byte header, its filters after its
  // 10-byte head (13 + 3072 bytes each), then channel 1.
  EXPECT_TRUE(Contains(text.out, "channel 0: gain -6.00 dB; chunk at offset 16\n")) << text.out;
  // The build's own note is named as such, other trailing bytes as bytes the effect ignores.
  EXPECT_TRUE(Contains(text.out, "valid preset, " + std::to_string(bytes.size()) + " bytes (the last " +
                                     std::to_string(bytes.size() - channelBytes) + ", from offset " +
                                     std::to_string(channelBytes) +
                                     ", are the build's note of where the filters came from, which the effect skips)"))
      << text.out;
  // Cuts the file right behind the last channel and adds 4 bytes that do not start with the note's
  // tag. Show then has to describe them as plain trailing bytes rather than as the build's note.
  WriteText(folder / "plain.tkp", std::string(bytes.begin(), bytes.begin() + channelBytes) + "junk");
  const ToolResult plain = RunTool({"preset", "show", folder / "plain.tkp"});
  EXPECT_TRUE(Contains(plain.out, "(4 trailing bytes ignored, from offset " + std::to_string(channelBytes) + ")"))
      << plain.out;
  // Peak gains: |1 - 0.25 z^-10| peaks at 1.25 (+1.94 dB), 0.5 is -6.02 dB, 1.999 is +6.02 dB.
  EXPECT_TRUE(Contains(text.out, "  48000 Hz: 1024 taps, format 0, usable, peak gain +1.94 dB; chunk at offset 26\n"))
      << text.out;
  // The first filter starts at 26 and takes 13 + 3072 bytes, so the second starts at 3111.
  EXPECT_TRUE(Contains(text.out, "  44100 Hz: 1024 taps, format 0, usable, peak gain -6.02 dB; chunk at offset 3111\n"))
      << text.out;
  // Channel 1's record is at 3111 + 3085 = 6196 and its filter 10 bytes further on. The peak here
  // is that of the filter alone: the +2.50 dB channel gain is not added, unlike in the peak that
  // build reports.
  EXPECT_TRUE(Contains(text.out, "  48000 Hz: 1024 taps, format 0, usable, peak gain +6.02 dB; chunk at offset 6206\n"))
      << text.out;
  EXPECT_TRUE(Contains(text.out, "channel 1: gain +2.50 dB, bypassed; chunk at offset 6196\n")) << text.out;
  // Each answer names the chunk that decides it: the filter, else the channel's record.
  EXPECT_TRUE(Contains(text.out, "48000 Hz: channel 0 filtered with the 48000 Hz taps (filter at offset 26); "
                                 "channel 1 gain only (+2.50 dB): bypassed (record at offset 6196)"))
      << text.out;
  // No filter was given for 96000 Hz. The channel goes unfiltered, but its gain still applies, and
  // since no filter decides this, the offset is that of the channel's record.
  EXPECT_TRUE(Contains(text.out, "96000 Hz: channel 0 gain only (-6.00 dB): no filter for 96000 Hz (record at offset 16)")) << text.out;
  // The JSON must give the same reason and the same deciding offset as the text above, again with
  // its exact layout.
  const ToolResult json = RunTool({"preset", "show", preset, "--json"});
  EXPECT_TRUE(Contains(json.out, "\"channel1\": {\n        \"filtered\": false,\n        \"reason\": \"bypassed\",\n"
                                 "        \"offset\": 6196,"))
      << json.out;
}

// Follows a preset by two routes. With --endpoint it is stored as a binary value under that
// endpoint's FxProperties key, and with export-reg it becomes a registry file holding it as the
// "Default" value.
TEST_F(PresetTest, InstallsAsTheEndpointPropertyAndExportsForWindows) {
  const std::string preset = folder / "p.tkp";
  ASSERT_EQ(RunTool({"preset", "build", "-o", preset, "--channel", "0", "--ir",
                     "48000=" + Response("a.wav", 48000, 1024, {{0, 1.0f}})})
                .exitCode,
            0);
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  const ToolResult installed = RunTool({"preset", "install", preset, "--registry", machine, "--endpoint", kTestEndpoint});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const ToolResult listed = RunTool({"registry", "show", machine,
                                     std::string("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\") +
                                         kTestEndpoint + "\\FxProperties"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // 3111 bytes of channel, 30 of the note "0 48000 given (a.wav)\n" with its 8-byte head.
  EXPECT_TRUE(Contains(listed.out, "\"{321916e4-8ccb-47bd-930b-3faa1e517490},0\" REG_BINARY 3141 bytes: 74 6b 6e 70"))
      << listed.out;
  // Without a "Default" value the effect falls back to the endpoint's property; show does too.
  const ToolResult shown = RunTool({"preset", "show", "--registry", machine, "--endpoint", kTestEndpoint});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out, "FxProperties")) << shown.out;

  const ToolResult exported = RunTool({"preset", "export-reg", preset});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  // Searching backwards from position 0 can match at the very start alone, so this checks that the
  // output begins with the header line and has nothing in front of it.
  EXPECT_EQ(exported.out.rfind("Windows Registry Editor Version 5.00", 0), 0u) << exported.out;
  EXPECT_TRUE(Contains(exported.out, "[HKEY_LOCAL_MACHINE\\Software\\Mirelund\\TARVOKAPO\\Presets]")) << exported.out;
  EXPECT_TRUE(Contains(exported.out, "\"Default\"=hex:74,6b,6e,70,")) << exported.out;
  // The exported file is a machine of its own that carries the same preset.
  WriteText(folder / "exported.reg", exported.out);
  const ToolResult again = RunTool({"preset", "show", "--registry", folder / "exported.reg", "--json"});
  const ToolResult original = RunTool({"preset", "show", preset, "--json"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The whole outputs are compared, so the JSON cannot mention where the preset was read from
  // without failing here.
  EXPECT_EQ(again.out, original.out);
}

TEST_F(PresetTest, ResponseOfAnotherLengthIsFitted) {
  // Tap 1500 lies behind the cut at 1024, and tap 1020 inside the 64-tap fade, which covers 960 to
  // 1023. The energies are 1, 0.25 and 0.25. Losing nearly all of the last two is about 0.5 of
  // 1.5, or -4.8 dB.
  const std::string longer = Response("long.wav", 48000, 2048, {{0, 1.0f}, {1500, 0.5f}, {1020, 0.5f}});
  const std::string shorter = Response("short.wav", 48000, 100, {{0, 1.0f}});
  const std::string preset = folder / "p.tkp";
  // Any length is taken; --fit is still accepted and changes nothing.
  for (const bool fit : {false, true}) {
    std::vector<std::string> args = {"preset", "build", "-o", preset, "--channel", "0", "--ir", "48000=" + longer,
                                     "--channel", "1", "--ir", "48000=" + shorter};
    if (fit) args.push_back("--fit");
    // Both passes write to the same path, so the second also builds over a preset that already
    // exists.
    const ToolResult fitted = RunTool(args);
    ASSERT_EQ(fitted.exitCode, 0) << fitted.err;
    EXPECT_TRUE(Contains(fitted.err, "cut 2048 taps to 1024 with a 64-tap fade-out")) << fitted.err;
    // Energy cut off: all of tap 1500 (0.25) and most of tap 1020 in the fade-out, of 1.5 in all.
    EXPECT_TRUE(Contains(fitted.err, "the part cut off held -4.8 dB of the energy")) << fitted.err;
    EXPECT_TRUE(Contains(fitted.err, "padded 100 taps with zeros to 1024")) << fitted.err;
    const std::vector<unsigned char> bytes = Bytes(preset);
    ASSERT_EQ(bytes.size(), 16u + 2 * (10 + 13 + 3072) + 8 + std::string("0 48000 given (long.wav)\n1 48000 given (short.wav)\n").size());
    // Tap 1020 lies in the fade-out: kept, but smaller than the 0.5 it was (0x200000).
    const size_t tap1020 = 16 + 10 + 13 + 3 * 1020;
    // Puts the 3 little-endian bytes together without extending the sign. A negative tap would
    // come out as 0x800000 or more and fail the upper bound below.
    const int32_t value = bytes[tap1020] | (bytes[tap1020 + 1] << 8) | (bytes[tap1020 + 2] << 16);
    EXPECT_GT(value, 0);
    // The bound is 0x80000, which is 0.125 as a tap, so the fade must have taken away more than
    // three quarters of the original 0.5.
    EXPECT_LT(value, 0x200000 / 4);
  }
}

struct BuildFault {
  const char* name;
  std::vector<std::string> arguments;  // after "preset build -o FILE"; "@" is replaced by a response
  // In the table, 1 goes with a response file that is missing, unreadable or unsuitable, and 2
  // with a command line that is wrong in itself.
  int exitCode;
  const char* message;
};

class PresetBuildFaults : public PresetTest, public ::testing::WithParamInterface<BuildFault> {};

// All the response files are written for each case, since the arguments refer to them by name. One
// name, none.wav, is left out on purpose for the case of the missing file.
TEST_P(PresetBuildFaults, OneLineAndNoFile) {
  const BuildFault& c = GetParam();
  const std::string good = Response("good.wav", 48000, 1024, {{0, 1.0f}});
  Response("loud.wav", 48000, 1024, {{17, 2.5f}});
  Response("stereo.wav", 48000, 1024, {{0, 1.0f}}, 2);
  Response("at44.wav", 44100, 1024, {{0, 1.0f}});
  WriteText(folder / "text.wav", "this is not audio\n");
  const std::string preset = folder / "p.tkp";
  ExpectRefusal(c.arguments, c.exitCode, c.message, {"preset", "build", "-o", preset});
  // Some faults show up only after part of the command line has been accepted, such as a second
  // channel without a response. No preset may be left behind then either.
  EXPECT_FALSE(std::filesystem::exists(preset));
  (void)good;
}

// --ir and --filter both appear, and a malformed argument or one placed before its channel is
// reported under the spelling that was used. The gain limits differ: a channel may go up to +12
// dB, the master gain no higher than 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetBuildFaults,
    ::testing::Values(
        BuildFault{"TapBeyond24Bits", {"--channel", "0", "--ir", "48000=@loud.wav"}, 1,
                   "loud.wav: tap 17 is 2.5, beyond the 24-bit range"},
        BuildFault{"TwoChannelResponse", {"--channel", "0", "--filter", "48000=@stereo.wav"}, 1,
                   "stereo.wav: has 2 channels; a correction filter has one (to correct from a measurement of several "
                   "loudspeakers, run tarvok design @stereo.wav --preset OUT.tkp)"},
        BuildFault{"RateMismatch", {"--channel", "0", "--ir", "48000=@at44.wav"}, 1,
                   "at44.wav: is at 44100 Hz, but it is given for 48000 Hz"},
        BuildFault{"NotAudio", {"--channel", "0", "--ir", "48000=@text.wav"}, 1, "text.wav: not a readable audio file"},
        BuildFault{"MissingResponse", {"--channel", "0", "--ir", "48000=@none.wav"}, 1, "none.wav: no such file"},
        BuildFault{"ResponseBeforeChannel", {"--ir", "48000=@good.wav", "--channel", "0"}, 2,
                   "--ir must follow the --channel"},
        BuildFault{"ChannelWithoutResponse", {"--channel", "0", "--ir", "48000=@good.wav", "--channel", "1"}, 2,
                   "--channel 1: needs at least one --filter"},
        BuildFault{"GainOutOfRange", {"--channel", "0", "--gain-db", "12.5", "--ir", "48000=@good.wav"}, 2,
                   "must be -12 to +12"},
        BuildFault{"MasterOutOfRange", {"--master-db", "1", "--channel", "0", "--ir", "48000=@good.wav"}, 2,
                   "--master-db 1: must be -12 to 0"},
        BuildFault{"BadResponseArgument", {"--channel", "0", "--ir", "@good.wav"}, 2, "--ir @good.wav: expected RATE=FILE"},
        BuildFault{"BadFilterArgument", {"--channel", "0", "--filter", "48000"}, 2, "--filter 48000: expected RATE=FILE"},
        BuildFault{"FilterBeforeChannel", {"--filter", "48000=@good.wav", "--channel", "0"}, 2,
                   "--filter must follow the --channel"},
        BuildFault{"ChannelTwice", {"--channel", "0", "--ir", "48000=@good.wav", "--channel", "0", "--ir", "48000=@good.wav"},
                   2, "--channel 0: given twice"}),
    [](const ::testing::TestParamInfo<BuildFault>& info) { return std::string(info.param.name); });

struct ShowFault {
  const char* name;
  std::vector<unsigned char> bytes;
  // The text that follows "not a valid preset: ". It starts with the offset, so each case fixes
  // the position as well as the reason.
  const char* message;
};

// Builds the 16-byte header: the tag, then three 32-bit numbers with the lowest byte first. The
// count is at offset 4 and the mode at offset 8, where the HeaderMode2 case expects its fault.
// Neither is checked here, so tests can pass values that the parser must reject.
std::vector<unsigned char> Header(uint32_t count, uint32_t mode) {
  std::vector<unsigned char> bytes = {'t', 'k', 'n', 'p'};
  for (uint32_t value : {count, mode, 0xFFFFFFFFu}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
  return bytes;
}

// Takes the first part by value, so the shared constants below can be joined again and again
// without being changed.
std::vector<unsigned char> Join(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 10 bytes in front of a channel's filters. With the 16-byte header before them, the first
// filter starts at offset 26.
const std::vector<unsigned char> kChannelHead = {'t', 'k', 'c', 'p', 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
// A filter chunk declaring 6 sample bytes for 48000 Hz (0xBB80), format 0.
const std::vector<unsigned char> kSmallFilter = {'t', 'k', 'f', 'd', 0x80, 0xBB, 0, 0, 0, 6, 0, 0, 0, 1, 2, 3, 4, 5, 6};

class PresetShowFaults : public PresetTest, public ::testing::WithParamInterface<ShowFault> {};

TEST_P(PresetShowFaults, ReportsTheOffset) {
  const std::string path = folder / "bad.tkp";
  // Built from a range rather than from a C string, because the presets contain zero bytes and
  // would otherwise end at the first one.
  WriteText(path, std::string(GetParam().bytes.begin(), GetParam().bytes.end()));
  const ToolResult result = RunTool({"preset", "show", path});
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err, path + ": not a valid preset: " + GetParam().message)) << result.err;
  // Installing it is refused the same way, and the machine file is not created.
  const ToolResult install = RunTool({"preset", "install", path, "--registry", folder / "m.reg"});
  EXPECT_EQ(install.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(folder / "m.reg"));
}

// The offsets follow from the pieces: 16 for the header, 10 for the channel head and 19 for the
// small filter, so a missing second channel is reported at 45. TruncatedFilter drops the last
// sample byte and is reported at 26, where the filter begins, not where the bytes run out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetShowFaults,
    ::testing::Values(
        ShowFault{"Empty", {}, "at offset 0, shorter than a preset tag"},
        ShowFault{"WrongTag", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "at offset 0, tag 'RIFF' is not 'tknp'"},
        ShowFault{"HeaderMode2", Header(0, 2), "at offset 8, header mode 2"},
        ShowFault{"CutHeader", {'t', 'k', 'n', 'p', 1, 0, 0}, "at offset 4, header cut short (7 of 16 bytes)"},
        ShowFault{"MissingChannel", Join(Join(Header(2, 1), kChannelHead), kSmallFilter),
                  "at offset 45, channel chunk 2 of 2: missing"},
        ShowFault{"ChannelWithoutFilter", Join(Header(1, 0), kChannelHead),
                  "at offset 26, channel chunk 1 of 1 has no filter chunk"},
        ShowFault{"TruncatedFilter",
                  Join(Join(Header(1, 0), kChannelHead), std::vector<unsigned char>(kSmallFilter.begin(), kSmallFilter.end() - 1)),
                  "at offset 26, channel chunk 1 of 1 has no filter chunk: filter chunk declares 6 sample bytes, only 5 follow"}),
    [](const ::testing::TestParamInfo<ShowFault>& info) { return std::string(info.param.name); });

TEST_F(PresetTest, ShowsAFilterThatIsNotUsable) {
  // A valid preset whose only filter has 2 taps: parsed, but the effect passes the channel through.
  const std::string path = folder / "small.tkp";
  // The 6 sample bytes make 2 taps of 3 bytes. The chunk is well formed, so show succeeds and
  // explains why the filter is not used, in contrast to the faults above, which end with exit code
  // 1.
  const std::vector<unsigned char> bytes = Join(Join(Header(1, 1), kChannelHead), kSmallFilter);
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  const ToolResult result = RunTool({"preset", "show", path});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "48000 Hz: 2 taps, format 0, not usable")) << result.out;
  EXPECT_TRUE(Contains(result.out, "channel 0 gain only (+0.00 dB): the 48000 Hz filter has 2 taps, not 1024 (filter at offset 26)"))
      << result.out;
}

}  // namespace
}  // namespace tarvok::testing
