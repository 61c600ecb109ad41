// tarvok machine get / set end to end.
#include <gtest/gtest.h>

#include "tests/tools/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Runs the machine get and set commands on registry files in the test folder and judges them by
// exit code, printed text and what the file holds afterwards. The usable files start from
// MachineText({}), so the expected listings depend on the values that text carries. One test
// follows a set through get, the raw file and a render, another removes a setting first, and a
// table of faulty commands shares one body that also compares the file with its starting text.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MachineSettingsTest : public ToolTest {};

TEST_F(MachineSettingsTest, SetWritesWhatGetAndTheEffectRead) {
  const std::string machine = folder / "m.reg";
  WriteText(machine, MachineText({}));
  // The lower-case name and the word "on" are deliberate: the listing below must show them as
  // 3DSoundTarget=3 and BypassRequest=1.
  const ToolResult set = RunTool({"machine", "set", machine, "3dsoundtarget=3", "BypassRequest=on", "TarvokEnabled=0"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  EXPECT_TRUE(Contains(set.out, "BypassRequest=1 (endpoint " + std::string(kTestEndpoint) + ")")) << set.out;

  const ToolResult all = RunTool({"machine", "get", machine});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // The whole listing is compared, so a setting added, renamed or reordered breaks this.
  // TarvokEnabled, 3DSoundTarget and BypassRequest come from the set above, the other four from
  // MachineText.
  EXPECT_EQ(all.out,
            "TarvokEnabled=0\nTarvok3dEnabled=0\nTarvokAutoVolumeEnabled=0\n3DSoundTarget=3\n"
            "DisableSpeakerModeMonitoring=0\nSpeakerMode=1\nBypassRequest=1\n");
  const ToolResult one = RunTool({"machine", "get", machine, "3DSoundTarget", "--json"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, "{\n  \"3DSoundTarget\": 3\n}\n");

  // The registry file holds them as the effect reads them.
  const std::string text = ReadText(machine);
  EXPECT_TRUE(Contains(text, "\"3DSoundTarget\"=dword:00000003")) << text;
  // BypassRequest is not stored under its own name but as value 26 of this property set.
  EXPECT_TRUE(Contains(text, "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26\"=dword:00000001")) << text;
  WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f), SF_FORMAT_FLOAT);
  const ToolResult render = RunTool({"render", folder / "in.wav", folder / "out.wav", "--registry", machine});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  // BypassRequest is 1 as well, yet the reason reported has to be TarvokEnabled.
  EXPECT_TRUE(Contains(render.out, "stages     none: bypassed (TarvokEnabled is 0)")) << render.out;
}

TEST_F(MachineSettingsTest, GetSaysWhatAnAbsentSettingReadsAs) {
  const std::string machine = folder / "m.reg";
  std::string text = MachineText({});
  // The second argument of erase is a length: with the name at 100 and its line end at 130 it is
  // 31, which takes the newline too. The name must occur in the text, or erase throws.
  text.erase(text.find("\"3DSoundTarget\""), text.find('\n', text.find("\"3DSoundTarget\"")) + 1 - text.find("\"3DSoundTarget\""));
  WriteText(machine, text);
  const ToolResult got = RunTool({"machine", "get", machine, "3DSoundTarget"});
  ASSERT_EQ(got.exitCode, 0) << got.err;
  EXPECT_EQ(got.out, "3DSoundTarget not set (a flat target curve)\n");
  const ToolResult json = RunTool({"machine", "get", machine, "3DSoundTarget", "--json"});
  // JSON gives null, which keeps an absent setting apart from a stored 0.
  EXPECT_EQ(json.out, "{\n  \"3DSoundTarget\": null\n}\n");
}

struct MachineFault {
  // Becomes the end of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<std::string> arguments;  // "@" is the machine file, "#" one without an endpoint
  // In the table, 2 goes with a bad name or value and 1 with a file that is missing or has no
  // endpoint.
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
  // The table is built before a test folder exists, so its placeholders are replaced here; other
  // arguments, none.reg among them, pass as written.
  for (const std::string& argument : c.arguments) args.push_back(argument == "@" ? machine : argument == "#" ? bare : argument);
  const ToolResult result = RunTool(args);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
  ASSERT_EQ(result.ErrorLines().size(), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  EXPECT_EQ(ReadText(machine), MachineText({}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineSettingFaults,
    ::testing::Values(MachineFault{"UnknownSetting", {"machine", "set", "@", "Volume=3"}, 2, "unknown setting (one of"},
                      MachineFault{"BadValue", {"machine", "set", "@", "TarvokEnabled=maybe"}, 2, "32-bit number"},
                      MachineFault{"UnknownGet", {"machine", "get", "@", "Volume"}, 2, "machine get Volume: unknown setting"},
                      MachineFault{"MissingFile", {"machine", "get", "none.reg"}, 1, "none.reg: no such registry file"},
                      MachineFault{"NoEndpoint", {"machine", "set", "#", "SpeakerMode=1"}, 1,
                                   "no active render endpoint (tarvok machine init FILE writes a machine with one)"}),
    [](const ::testing::TestParamInfo<MachineFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok::testing
