// Bad input to tarvok: one line on stderr naming the file and what is wrong, exit status 2 for
// usage errors and 1 for failures, and no output file (not even a partial one).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One row of the table of refusals. The name becomes the end of the test's name, so googletest
// needs it to be unique and made of letters, digits and underscores only.
struct RenderFault {
  const char* name;
  std::vector<std::string> arguments;  // "@" stands for the test's folder
  int exitCode;
  // Only a part has to match, so a row can stop before wording it does not depend on:
  // MalformedRegistry asks for the file and the line number, not for the reason that follows.
  const char* message;                 // part of the one line, "@" replaced too
};

class RenderFaults : public ToolTest, public ::testing::WithParamInterface<RenderFault> {};

// Each row gets the whole set of input files, whether its command names them or not, so rows
// differ only in the command and the refusal they expect. A new kind of bad file is written here,
// before the folder is listed.
TEST_P(RenderFaults, OneLineAndNoOutput) {
  const RenderFault& c = GetParam();
  // 4800 frames at 48000 Hz last 0.1 s, and the rows with --at count on that: 0.01 falls inside
  // the input, 0.2 lies beyond its end and brings the "only 0.100 s long" message.
  WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f), SF_FORMAT_FLOAT);
  // The extension and the first four bytes are those of a WAV file, but no valid header follows,
  // so the refusal has to come from reading the content.
  WriteText(folder / "text.wav", "RIFF but not really\n");
  WriteText(folder / "broken.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=dword:zz\n");
  // Well formed but without a single key: it gets through the parser, and the refusal comes from
  // the search for an endpoint instead.
  WriteText(folder / "empty.reg", "Windows Registry Editor Version 5.00\n\n");
  // The endpoint is active (DeviceState 1), so the render finds it, but it has no FxProperties key
  // to hold the BypassRequest value that EndpointValueWithoutFxKey sets.
  WriteText(folder / "nofx.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
            "{11111111-2222-3333-4444-555555555555}]\n\"DeviceState\"=dword:00000001\n");
  // An endpoint that is not active: the effect finds no device for it and watches nothing.
  WriteText(folder / "inactive.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
            "{11111111-2222-3333-4444-555555555555}]\n\"DeviceState\"=dword:00000004\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
            "{11111111-2222-3333-4444-555555555555}\\FxProperties]\n\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6\"=dword:00000001\n");
  // Listed after the inputs are written and before the command runs, so a difference afterwards is
  // the command's doing, be it an output or a leftover temporary file.
  const std::vector<std::string> before = folder.Files();
  ExpectRefusal(c.arguments, c.exitCode, c.message);
  EXPECT_EQ(folder.Files(), before) << "the tool left a file behind";
}

// Status 2 marks a command that is wrong as given, 1 a file, machine or module that fails it.
// TimeBeyondTheEnd is still a 2, although the tool has to know the input's length to refuse it,
// while OutputFolderMissing is a 1 because the file system refuses. In InputIsAFolder the lone "@"
// becomes the test's folder itself. The lambda at the end names each test after its row, as in
// Cases/RenderFaults.OneLineAndNoOutput/MissingInput, so that one row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFaults,
    ::testing::Values(
        RenderFault{"MissingInput", {"render", "@none.wav", "@out.wav"}, 1, "@none.wav: no such file"},
        RenderFault{"InputNotAudio", {"render", "@text.wav", "@out.wav"}, 1, "@text.wav: not a readable audio file"},
        RenderFault{"InputIsAFolder", {"render", "@", "@out.wav"}, 1, "is a folder, not an audio file"},
        RenderFault{"OutputFormatUnknown", {"render", "@in.wav", "@out.mp3"}, 2,
                    "@out.mp3: no audio format is known by the extension '.mp3'"},
        RenderFault{"FlacCannotHoldFloat", {"render", "@in.wav", "@out.flac", "--bits", "float"}, 2,
                    "--bits float: flac holds integer samples only"},
        RenderFault{"BadBits", {"render", "@in.wav", "@out.wav", "--bits", "20"}, 2, "--bits 20: must be 16, 24, 32 or float"},
        RenderFault{"BadFormat", {"render", "@in.wav", "@out.wav", "--format", "mp3"}, 2, "--format mp3: not a format"},
        RenderFault{"BadInitialSetting", {"render", "@in.wav", "@out.wav", "--set", "Loudness=1"}, 2,
                    "--set Loudness=1: unknown setting"},
        RenderFault{"OutputFolderMissing", {"render", "@in.wav", "@no/such/folder/out.wav"}, 1,
                    "@no/such/folder/out.wav: cannot write: No such file or directory"},
        RenderFault{"NegativeTime", {"render", "@in.wav", "@out.wav", "--at", "-0.5", "TarvokEnabled=0"}, 2,
                    "--at -0.5: the time must be 0 or later"},
        RenderFault{"ModuleNotALibrary", {"render", "@in.wav", "@out.wav", "--module", "@in.wav"}, 1,
                    "@in.wav: cannot load the module: @in.wav: invalid ELF header"},
        RenderFault{"MalformedRegistry", {"render", "@in.wav", "@out.wav", "--registry", "@broken.reg"}, 1,
                    "@broken.reg:4: "},
        RenderFault{"MissingRegistry", {"render", "@in.wav", "@out.wav", "--registry", "@none.reg"}, 1,
                    "@none.reg: no such machine file (tarvok machine init @none.reg writes the default machine"},
        RenderFault{"NoEndpoint", {"render", "@in.wav", "@out.wav", "--registry", "@empty.reg"}, 1,
                    "@empty.reg: no active render endpoint (tarvok machine init FILE writes a machine with one)"},
        RenderFault{"UnknownEndpoint",
                    {"render", "@in.wav", "@out.wav", "--endpoint", "{99999999-2222-3333-4444-555555555555}"}, 1,
                    "default machine: no render endpoint {99999999-2222-3333-4444-555555555555}"},
        RenderFault{"EndpointNotAGuid", {"render", "@in.wav", "@out.wav", "--endpoint", "speakers"}, 2,
                    "--endpoint speakers: not a GUID"},
        RenderFault{"UnknownSetting", {"render", "@in.wav", "@out.wav", "--at", "0.01", "Loudness=1"}, 2,
                    "unknown setting (one of TarvokEnabled"},
        RenderFault{"SettingWithoutValue", {"render", "@in.wav", "@out.wav", "--at", "0.01", "TarvokEnabled"}, 2,
                    "expected NAME=VALUE"},
        RenderFault{"BadSettingValue", {"render", "@in.wav", "@out.wav", "--at", "0.01", "TarvokEnabled=maybe"}, 2,
                    "the value must be a 32-bit number"},
        RenderFault{"BadTime", {"render", "@in.wav", "@out.wav", "--at", "soon", "TarvokEnabled=0"}, 2,
                    "SECONDS must be a number"},
        RenderFault{"TimeBeyondTheEnd", {"render", "@in.wav", "@out.wav", "--at", "0.2", "TarvokEnabled=0"}, 2,
                    "@in.wav is only 0.100 s long"},
        RenderFault{"EndpointValueWithoutFxKey",
                    {"render", "@in.wav", "@out.wav", "--registry", "@nofx.reg", "--at", "0.01", "BypassRequest=1"}, 1,
                    "@nofx.reg: the endpoint has no FxProperties key"},
        RenderFault{"EndpointNotWatched",
                    {"render", "@in.wav", "@out.wav", "--registry", "@inactive.reg", "--endpoint",
                     "11111111-2222-3333-4444-555555555555", "--at", "0.01", "BypassRequest=1"},
                    1, "BypassRequest=1 at 0.01 s: the effect does not watch HKEY_LOCAL_MACHINE\\SOFTWARE"},
        RenderFault{"ZeroBufferFrames", {"render", "@in.wav", "@out.wav", "--buffer-frames", "0"}, 2, "--buffer-frames"},
        RenderFault{"MissingOperand", {"render", "@in.wav"}, 2, "OUT is required"},
        RenderFault{"UnknownCommand", {"transmogrify"}, 2,
                    "tarvok: transmogrify is not a command (one of render, "},
        RenderFault{"UnknownSubcommand", {"preset", "bulid", "-o", "@p.tkp"}, 2,
                    "tarvok preset: bulid is not a command (one of build, show, install, export-reg, extract; see "
                    "tarvok preset --help)"},
        RenderFault{"NoCommand", {}, 2, "tarvok: give a command: render, "},
        RenderFault{"ModuleMissing", {"render", "@in.wav", "@out.wav", "--module", "@none.so"}, 1,
                    "@none.so: no such module"}),
    [](const ::testing::TestParamInfo<RenderFault>& info) { return std::string(info.param.name); });

// Under a 48 KB stack limit FFTW's measuring planner overflowed the main thread's stack while the
// tool registered the module (a crash with no word); the tool now refuses at once, saying what to
// do, and writes nothing. With the usual limit the same command runs.
TEST_F(ToolTest, ASmallStackLimitIsRefusedWithOneLine) {
  WriteWav(folder / "in.wav", Noise(48000, 2, 4800, 0.5f), SF_FORMAT_FLOAT);
  // The order matters: the run at 8192 KB leaves out.wav in the folder, which would break the
  // check at 48 KB that no such file exists. The second run also shows that nothing but the limit
  // caused the refusal, as the command and the input are the same.
  for (const char* limit : {"48", "8192"}) {
    SCOPED_TRACE(std::string("ulimit -s ") + limit);
    TemporaryFolder capture;
    // ulimit is built into the shell, and the limit it sets passes through exec to the tool, which
    // replaces the shell, so the exit status is the tool's own. The first word after the script
    // becomes $0, the tool's path, and the rest become $@; quoted, they reach the tool unsplit
    // even if the folder's path has spaces.
    const int exitCode = ReapProgram(SpawnProgram(
        {"sh", "-c", std::string("ulimit -s ") + limit + " && exec \"$0\" \"$@\"", TARVOK_BINARY, "render",
         folder / "in.wav", folder / "out.wav", "--quiet"},
        capture / "stdout", capture / "stderr"));
    std::ifstream errors(capture / "stderr");
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    const std::string error((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    // Made a std::string because comparing the bare pointer with a literal would compare
    // addresses, not text.
    if (std::string(limit) == "48") {
      EXPECT_EQ(exitCode, 1) << error;
      // Compared whole, not searched for a part, so a second line or a warning from a library
      // fails the test too.
      EXPECT_EQ(error, "tarvok: the stack size limit is 48 KB (ulimit -s), and the effect plans its FFTW transforms on "
                       "this thread, which needs at least 256 KB: raise the limit (ulimit -s 8192 is the usual) and "
                       "run again\n");
      EXPECT_FALSE(std::filesystem::exists(folder / "out.wav"));
    } else {
      EXPECT_EQ(exitCode, 0) << error;
      EXPECT_TRUE(std::filesystem::exists(folder / "out.wav"));
    }
  }
}

// Help that is asked for is a success: status 0 and text on stdout, unlike the usage errors above.
// The commands are listed by hand, so a new one is checked once it is added here.
TEST(ToolHelp, EverySubcommandPrintsHelp) {
  // The first element spells out its type because the compiler deduces the list's element type
  // from it; the nested braces after it give nothing to deduce from.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"--help"}, {"render", "--help"}, {"demo", "--help"}, {"machine", "init", "--help"},
        {"preset", "build", "--help"}, {"preset", "show", "--help"}, {"preset", "install", "--help"},
        {"preset", "export-reg", "--help"}, {"register", "--help"}, {"unregister", "--help"},
        {"registry", "show", "--help"}}) {
    const ToolResult result = RunTool(command);
    EXPECT_EQ(result.exitCode, 0) << command.front();
    EXPECT_TRUE(Contains(result.out, "Usage: tarvok")) << result.out;
  }
  // What --at guarantees is said where it is offered.
  EXPECT_TRUE(Contains(RunTool({"render", "--help"}).out, "on every run and on any machine"));
}

}  // namespace
}  // namespace tarvok::testing
