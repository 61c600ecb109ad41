// tarvok machine get / set end to end.
#include <gtest/gtest.h>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Runs the get and set commands as a user would, through RunTool, and checks exit codes, printed
// text and the bytes left on disk. The machine file m.reg is the only state that passes from one
// command to the next, so the order matters: a test writes it from MachineText first, set changes
// it, and a later get or render reads it back. The table-driven cases at the end feed bad
// arguments and expect one error line and an untouched file.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MachineSettingsTest : public ToolTest {};

TEST_F(MachineSettingsTest, SetWritesWhatGetAndTheEffectRead) {
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  // The odd spellings are deliberate input: names match whatever their case, and "on" is taken as
  // 1.
  const ToolResult set = RunTool({"machine", "set", machine, "3dsoundtarget=3", "BypassRequest=on", "TarvokEnabled=0"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  // The command names no endpoint, so the reply has to say which one set chose for BypassRequest.
  EXPECT_TRUE(Contains(set.out, "BypassRequest=1 (endpoint " + std::string(kTestEndpoint) + ")")) << set.out;

  const ToolResult all = RunTool({"machine", "get", machine});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // With no names given, get lists the settings in its own order, not the order they were set in.
  // The whole text is compared, so adding or reordering a setting means changing this string.
  EXPECT_EQ(all.out,
            "TarvokEnabled=0\nTarvok3dEnabled=0\nTarvokAutoVolumeEnabled=0\n3DSoundTarget=3 (target curve 3)\n"
            "DisableSpeakerModeMonitoring=0\nSpeakerMode=1\nBypassRequest=1\n");
  // JSON carries the bare number without the "(target curve 3)" remark of the text form.
  const ToolResult one = RunTool({"machine", "get", machine, "3DSoundTarget", "--json"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, "{\n  \"3DSoundTarget\": 3\n}\n");
  // Several names, in the order given; the machine as --registry reads the same.
  for (const std::vector<std::string>& get :
       {std::vector<std::string>{"machine", "get", machine, "BypassRequest", "tarvokenabled"},
        std::vector<std::string>{"machine", "get", "--registry", machine, "BypassRequest", "tarvokenabled"},
        std::vector<std::string>{"machine", "get", "BypassRequest", "--registry", machine, "tarvokenabled"}}) {
    // In the last two forms the word after "get" is not the machine file, so --registry must
    // decide where the file comes from, even between two names.
    const ToolResult two = RunTool(get);
    ASSERT_EQ(two.exitCode, 0) << two.err;
    EXPECT_EQ(two.out, "BypassRequest=1\nTarvokEnabled=0\n");
  }

  // The registry file holds them as the effect reads them.
  const std::string text = ReadText(machine);
  EXPECT_TRUE(Contains(text, "\"3DSoundTarget\"=dword:00000003")) << text;
  // This value is stored under a property key, so searching the file for a setting's name would
  // not find it.
  EXPECT_TRUE(Contains(text, "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26\"=dword:00000001")) << text;
  WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f), SF_FORMAT_FLOAT);
  const ToolResult render = RunTool({"render", folder / "in.wav", folder / "out.wav", "--registry", machine});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  // Both TarvokEnabled=0 and BypassRequest=1 are in force here; the report gives TarvokEnabled as
  // the reason.
  EXPECT_TRUE(Contains(render.out, "stages     none: bypassed (TarvokEnabled is 0)")) << render.out;
}

TEST_F(MachineSettingsTest, GetSaysWhatAnAbsentSettingReadsAs) {
  const std::string machine = folder / "m.reg";
  std::string text = MachineText({});
  // Cuts the whole line, newline included: if the name starts at 100 and the newline is at 130,
  // 130 + 1 - 100 = 31 characters go. Were the name not in the text, erase would throw
  // std::out_of_range.
  text.erase(text.find("\"3DSoundTarget\""), text.find('\n', text.find("\"3DSoundTarget\"")) + 1 - text.find("\"3DSoundTarget\""));
  WriteText(machine, text);
  const ToolResult got = RunTool({"machine", "get", machine, "3DSoundTarget"});
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(got.out, "3DSoundTarget not set (a flat target curve)\n");
  // null keeps an absent value apart from a stored -1, although both mean a flat curve.
  const ToolResult json = RunTool({"machine", "get", machine, "3DSoundTarget", "--json"});
  EXPECT_EQ(json.out, "{\n  \"3DSoundTarget\": null\n}\n");
}

// 3DSoundTarget is signed: the default machine's -1 (no curve) reads as -1, not 4294967295, in
// text and JSON, and -1 given to set is written as the same DWORD.
TEST_F(MachineSettingsTest, TheSoundTargetIsShownSignedWithItsMeaning) {
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));  // 3DSoundTarget=dword:ffffffff
  const ToolResult text = RunTool({"machine", "get", machine, "3DSoundTarget"});
  EXPECT_EQ(text.out, "3DSoundTarget=-1 (a flat target curve: 0 to 4 name the curves)\n");
  const ToolResult json = RunTool({"machine", "get", machine, "3DSoundTarget", "--json"});
  EXPECT_EQ(json.out, "{\n  \"3DSoundTarget\": -1\n}\n");
  // 7 lies outside the named curves 0 to 4, yet set accepts it and only describes it as flat.
  const ToolResult set = RunTool({"machine", "set", "--registry", machine, "3DSoundTarget=7"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_TRUE(Contains(set.out, "3DSoundTarget=7 (a flat target curve")) << set.out;
  // Must come after the 7: the file began with ffffffff, so finding it again shows that set wrote
  // it.
  ASSERT_EQ(RunTool({"machine", "set", machine, "3DSoundTarget=-1"}).exitCode, 0);
  EXPECT_TRUE(Contains(ReadText(machine), "\"3DSoundTarget\"=dword:ffffffff"));
}

// One bad command line: exit code 2 is for arguments that are wrong in themselves, 1 for a machine
// that cannot take the setting. The message is only a part of the expected error text.
struct MachineFault {
  const char* name;
  std::vector<std::string> arguments;  // "@" is the machine file, "#" one without an endpoint
  int exitCode;
  const char* message;
};

class MachineSettingFaults : public ToolTest, public ::testing::WithParamInterface<MachineFault> {};

TEST_P(MachineSettingFaults, OneLineAndTheFileUnchanged) {
  const MachineFault& c = GetParam();
  const std::string machine = folder / "m.reg";
  const std::string bare = folder / "bare.reg";
  WriteText(machine, MachineText({}));
  WriteText(bare, "Windows Registry Editor Version 5.00\n\n");
  std::vector<std::string> args;
  // Only an argument that is exactly "@" or "#" is replaced, so {"machine", "set", "#",
  // "SpeakerMode=1"} runs on bare.reg and the setting passes through as written.
  for (const std::string& argument : c.arguments) args.push_back(argument == "@" ? machine : argument == "#" ? bare : argument);
  const ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  EXPECT_EQ(ReadText(machine), MachineText({}));
}

// The name field becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineSettingFaults,
    ::testing::Values(MachineFault{"UnknownSetting", {"machine", "set", "@", "Volume=3"}, 2, "unknown setting (one of"},
                      MachineFault{"BadValue", {"machine", "set", "@", "TarvokEnabled=maybe"}, 2, "32-bit number"},
                      MachineFault{"UnknownGet", {"machine", "get", "@", "Volume"}, 2, "machine get Volume: unknown setting"},
                      MachineFault{"SettingForFile", {"machine", "set", "TarvokEnabled=1"}, 2,
                                   "machine set: TarvokEnabled=1 stands where the machine file goes (FILE NAME=VALUE... "
                                   "or --registry FILE NAME=VALUE...)"},
                      MachineFault{"NoEndpoint", {"machine", "set", "#", "SpeakerMode=1"}, 1,
                                   "no active render endpoint (tarvok machine init FILE writes a machine with one)"}),
    [](const ::testing::TestParamInfo<MachineFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
