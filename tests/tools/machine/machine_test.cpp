// tarvok machine init, register, unregister, registry show and demo, end to end.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Checks the commands that create or change a machine file by what another command then makes of
// the result: registry show lists what register wrote, and preset show and render read what
// machine init wrote. Audio results are compared sample by sample, with a second check that the
// signal was changed at all, so that an idle effect cannot pass. Refused commands are checked for
// exit code and message, and in those an "@" before a name stands for a file in the test's folder.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The same constant serves for the entry's presence after register and its absence after
// unregister, so a wrong spelling would fail the first check instead of quietly passing the
// second.
constexpr const char* kApoEntry = "[HKEY_CLASSES_ROOT\\AudioEngine\\AudioProcessingObjects\\{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}]";

class MachineTest : public ToolTest {};

TEST_F(MachineTest, RegisterWritesTheEntriesAndUnregisterKeepsTheAppId) {
  const std::string machine = folder / "m.reg";
  // The file holds only the header line: register has to work on a machine without any endpoint.
  WriteText(machine, "Windows Registry Editor Version 5.00\n\n");
  const ToolResult registered = RunTool({"register", "--registry", machine});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  // The short root name HKCR limits the listing to that root; the keys are still printed with the
  // root's full name.
  const ToolResult listed = RunTool({"registry", "show", machine, "HKCR"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, kApoEntry)) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\"FriendlyName\" REG_SZ \"CTARVOKQXAPOGFX\"")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\"Flags\" REG_DWORD 0x0000000f (15)")) << listed.out;
  // Only the end of the path is compared, up to its closing quote, since the folder of the library
  // differs between builds.
  EXPECT_TRUE(Contains(listed.out, "TARVOKQXAPO.so\"")) << listed.out;

  const ToolResult unregistered = RunTool({"unregister", "--registry", machine});
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
  // No key is given this time, so the absences below are checked over the whole file.
  const ToolResult after = RunTool({"registry", "show", machine});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  EXPECT_FALSE(Contains(after.out, kApoEntry)) << after.out;
  EXPECT_FALSE(Contains(after.out, "[HKEY_CLASSES_ROOT\\CLSID\\{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}]")) << after.out;
  // Besides showing that the AppID stays, this proves the listing is not empty, which would make
  // the two absences above hold for nothing.
  EXPECT_TRUE(Contains(after.out, "[HKEY_CLASSES_ROOT\\AppID\\{4B6E144D-085B-4222-8BE2-17A94711FBFF}]")) << after.out;

  const ToolResult missingKey = RunTool({"registry", "show", machine, "HKLM\\SOFTWARE\\Nothing"});
  EXPECT_EQ(missingKey.exitCode, 1);
  EXPECT_TRUE(Contains(missingKey.err, machine + ": no key HKEY_LOCAL_MACHINE\\SOFTWARE\\Nothing")) << missingKey.err;
}

TEST_F(MachineTest, InitWritesTheDefaultMachineThatRendersLikeTheBuiltInOne) {
  const std::string machine = folder / "default.reg";
  const ToolResult init = RunTool({"machine", "init", machine});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  // Runs on the path just written; the refusal must leave that file usable, since the rest of the
  // test reads it.
  EXPECT_EQ(RunTool({"machine", "init", machine}).exitCode, 1) << "an existing file is not replaced without --force";

  const ToolResult listed = RunTool({"registry", "show", machine, "HKLM"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "\"DeviceState\" REG_DWORD 0x00000001 (1)")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6\" REG_DWORD 0x00000001 (1)")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\"TarvokAutoVolumeEnabled\" REG_DWORD 0x00000001 (1)")) << listed.out;

  // The example preset: both channels filtered at every rate, with a real correction (not the
  // unit impulse, whose first tap would be 00 00 40).
  const ToolResult preset = RunTool({"preset", "show", "--registry", machine});
  ASSERT_EQ(preset.exitCode, 0) << preset.err;
  for (const char* rate : {"32000", "44100", "48000", "88200", "96000", "192000"}) {
    EXPECT_TRUE(Contains(preset.out, std::string(rate) + " Hz: channel 0 filtered with the")) << preset.out;
  }
  // Searches the whole output, so a single such remark at any rate fails the test.
  EXPECT_FALSE(Contains(preset.out, "not usable")) << preset.out;

  const Audio input = Noise(44100, 2, 9000, 0.3f, 2);
  WriteWav(folder / "in.wav", input, SF_FORMAT_FLOAT);
  // Without --registry the render uses the built-in default machine; the next one uses the file
  // that init wrote.
  ASSERT_EQ(RunTool({"render", folder / "in.wav", folder / "a.wav"}).exitCode, 0);
  ASSERT_EQ(RunTool({"render", folder / "in.wav", folder / "b.wav", "--registry", machine}).exitCode, 0);
  const Audio builtIn = ReadAudio(folder / "a.wav");
  const Audio fromFile = ReadAudio(folder / "b.wav");
  // Equal up to float rounding: the effect measures its FFT plans afresh on every start.
  ASSERT_EQ(builtIn.Frames(), fromFile.Frames());
  EXPECT_LE(MaxDifference(builtIn, fromFile, 0, 0, 2), 1e-6);
  // Guards the comparison above: two renders that both passed the input through would also agree
  // within 1e-6.
  EXPECT_GT(MaxDifference(builtIn, input, 0, 0, 2), 0.01) << "the default machine processes the signal";
}

// Every command that reads or writes a machine names a missing machine file and offers machine
// init, and creates nothing: a typo in a machine's name never makes a new machine.
TEST_F(MachineTest, AMissingMachineIsNamedAndNothingIsCreated) {
  // The input files are real, so the missing machine is the only thing left for the commands below
  // to refuse.
  WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f), SF_FORMAT_FLOAT);
  ASSERT_EQ(RunTool({"preset", "build", "-o", folder / "p.tkp", "--channel", "0", "--filter",
                     "48000=" + ([&] {
                       // The lambda writes f.wav while the argument list is being built, so the
                       // file exists before the tool starts, and the argument reads "48000="
                       // followed by its path. The design command below uses the same file.
                       WriteWav(folder / "f.wav", Impulse(48000, 1024, {{0, 1.0f}}), SF_FORMAT_FLOAT);
                       return folder / "f.wav";
                     })()})
                .exitCode,
            0);
  // Both ways of naming the machine are covered where a command has two. The live entry also names
  // a server that does not exist, yet the expected message is about the machine, so the file must
  // be looked at before the server is missed.
  const std::vector<std::vector<std::string>> commands = {
      {"render", "@in.wav", "@out.wav", "--registry", "@typo.reg"},
      {"preset", "install", "@p.tkp", "--registry", "@typo.reg"},
      {"preset", "install", "@p.tkp", "--registry", "@typo.reg", "--endpoint", kTestEndpoint},
      {"preset", "show", "--registry", "@typo.reg"},
      {"register", "--registry", "@typo.reg"},
      {"unregister", "--registry", "@typo.reg"},
      {"machine", "set", "@typo.reg", "TarvokEnabled=0"},
      {"machine", "set", "--registry", "@typo.reg", "TarvokEnabled=0"},
      {"machine", "get", "@typo.reg"},
      {"machine", "get", "--registry", "@typo.reg", "SpeakerMode"},
      {"registry", "show", "@typo.reg"},
      {"registry", "show", "--registry", "@typo.reg", "HKLM"},
      {"plot", "effect", "--registry", "@typo.reg", "-o", "@effect.png"},
      {"design", "@f.wav", "--install", "@typo.reg"},
      {"live", "--registry", "@typo.reg", "--server", "tarvok-no-such-server"},
  };
  // Taken after the inputs are written and before the first command. It is never refreshed, so a
  // file left by one command also fails the checks of those after it.
  const std::vector<std::string> before = folder.Files();
  for (const std::vector<std::string>& command : commands) {
    // Names the command in a failure by its first two words, such as "preset install"; each entry
    // therefore needs at least two.
    SCOPED_TRACE(command.front() + " " + command[1]);
    ExpectRefusal(command, 1, "@typo.reg: no such machine file (tarvok machine init @typo.reg writes the default machine");
    EXPECT_EQ(folder.Files(), before);
  }
}

// machine init takes its file either way, once.
TEST_F(MachineTest, InitTakesTheFileAsFileOrRegistry) {
  const ToolResult init = RunTool({"machine", "init", "--registry", folder / "a.reg"});
  ASSERT_EQ(init.exitCode, 0) << init.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "a.reg"));
  // Exit code 2 marks a wrong command line, unlike the 1 for a machine file that is missing or
  // already there.
  ExpectRefusal({"machine", "init", "@b.reg", "--registry", "@c.reg"}, 2,
                "machine init: give the machine file once (@b.reg or --registry @c.reg)");
  ExpectRefusal({"machine", "init"}, 2, "machine init: give the machine file (FILE or --registry FILE)");
}

TEST_F(MachineTest, DemoWritesBothFilesAndBypassesTheSecondHalf) {
  const ToolResult demo = RunTool({"demo", "--folder", folder / "demo", "--seconds", "2"});
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_TRUE(Contains(demo.out, "change     BypassRequest=1 at 1.000 s (output frame 48000)")) << demo.out;
  const Audio input = ReadAudio(folder / "demo/in.wav");
  const Audio output = ReadAudio(folder / "demo/out.wav");
  // The mask drops the container type from libsndfile's format and leaves the sample encoding.
  EXPECT_EQ(input.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(output.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  ASSERT_EQ(input.Frames(), 96000);
  ASSERT_EQ(output.Frames(), input.Frames());
  // Processed before the change; after it and its fade the bypassed effect passes the input on
  // unchanged (latency removed).
  Audio firstHalf = input, secondHalf = input;
  // Samples are interleaved, so 48000 frames of two channels are 96000 values: the first of the
  // two seconds, up to the change.
  firstHalf.samples.resize(48000 * 2);
  EXPECT_GT(MaxDifference(output, firstHalf, 0, 0, 2), 0.01);
  // Removes 48000 + 8191 = 56191 frames, or 112382 values, leaving 39809 frames. Frame 0 of what
  // remains belongs to frame 56191 of the output, the offset passed below; the two must change
  // together.
  secondHalf.samples.erase(secondHalf.samples.begin(), secondHalf.samples.begin() + (48000 + 8191) * 2);
  // Exact equality is possible because a float holds any 16-bit sample without rounding.
  EXPECT_EQ(MaxDifference(output, secondHalf, 48000 + 8191, 0, 2), 0.0);
}

}  // namespace
}  // namespace tarvok::testing
