// tarvok render into what is not a plain new file: standard output, /dev/stdout, a FIFO, a
// symlink; and a render stopped by a signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/tools/support/tool_fixture.h"
#include "tests/tools/support/tool_shell.h"

namespace tarvok::testing {
namespace {

const ToolTest::Taps kDelay = {{5, 1.0f}};
constexpr double kRunToRunTolerance = 1e-6;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The process holds a file in `folder` open for writing: its output's temporary, named or not
// (an unnamed one shows as "(deleted)").
bool WritesInto(pid_t process, const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder + "/", 0) == 0 && target.find(".tmp") != std::string::npos) return true;
    if (!error && target.rfind(folder + "/", 0) == 0 && Contains(target, "(deleted)")) return true;
  }
  return false;
}

class RenderStreamsTest : public ToolTest {
 protected:
  void SetUp() override {
    machine = MachineWithFilter(kDelay, {48000});
    input = Noise(48000, 2, 6000, 0.5f, 11);
    WriteWav(folder / "in.wav", input, SF_FORMAT_FLOAT);
    // The same render to a plain new file, to compare with.
    const ToolResult run = RunTool({"render", folder / "in.wav", folder / "reference.wav", "--registry", machine});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    reference = ReadAudio(folder / "reference.wav");
  }

  // The file at `path` holds the render: the same format and length, the same samples but for the
  // rounding of FFT plans that each run measures afresh.
  void ExpectTheRender(const std::string& path) const {
    const Audio got = ReadAudio(path);
    EXPECT_EQ(got.format, reference.format) << path;
    ASSERT_EQ(got.Frames(), reference.Frames()) << path;
    EXPECT_LE(MaxDifference(got, reference, 0, 0, 2), kRunToRunTolerance) << path;
  }

  std::string Render(const std::string& out) const {
    return ToolForShell() + " render " + ShellQuote(folder / "in.wav") + " " + out + " --registry " + ShellQuote(machine);
  }

  std::string machine;
  Audio input;
  Audio reference;  // the plain render
};

TEST_F(RenderStreamsTest, DashWritesTheFileToStandardOutputAndTheSummaryToStandardError) {
  const ToolResult run = RunShell(Render("-") + " | cat > piped.wav", folder.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectTheRender(folder / "piped.wav");
  EXPECT_TRUE(Contains(run.err, "output     standard output (WAV, 32-bit float")) << run.err;
  EXPECT_EQ(run.out, "");

  // Standard output redirected to a file: the tool writes straight into it.
  const ToolResult redirected = RunShell(Render("- --bits 16 --format flac") + " > direct.flac", folder.Path());
  ASSERT_EQ(redirected.exitCode, 0) << redirected.err;
  const Audio flac = ReadAudio(folder / "direct.flac");
  EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(flac.Frames(), input.Frames());
}

// A file is processed in batches of buffers handed to the real-time thread at once (with changes
// between batches), standard input one buffer at a time: the same buffers and the same changes at
// the same frames give the same output to the last bit, over several batches, a partial last
// buffer and the tail. The machine stores its wisdom, so both processes plan alike.
TEST_F(RenderStreamsTest, AFileRendersInBatchesAsStandardInputDoesBufferByBuffer) {
  const std::string initialised = folder / "my.reg";
  ASSERT_EQ(RunTool({"machine", "init", initialised}).exitCode, 0);
  WriteWav(folder / "long.wav", Noise(48000, 2, 250001, 0.5f, 13), SF_FORMAT_FLOAT);
  const std::string options = " --registry " + ShellQuote(initialised) + " --buffer-frames 700 --tail --json" +
                              " --at 1.5 Tarvok3dEnabled=0 --at 1.6 TarvokAutoVolumeEnabled=0 --at 4 Tarvok3dEnabled=1";
  const ToolResult file = RunShell(ToolForShell() + " render long.wav from-file.wav" + options, folder.Path());
  ASSERT_EQ(file.exitCode, 0) << file.err;
  const ToolResult piped = RunShell("cat long.wav | " + ToolForShell() + " render - from-pipe.wav" + options, folder.Path());
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  for (const char* figure : {"\"buffers\": ", "\"streamFrames\": ", "\"tailFrames\": "}) {
    auto value = [&](const std::string& json) {
      const size_t at = json.find(figure);
      return at == std::string::npos ? std::string() : json.substr(at, json.find(',', at) - at);
    };
    EXPECT_NE(value(file.out), "") << file.out;
    EXPECT_EQ(value(file.out), value(piped.out));
  }
  const Audio fromFile = ReadAudio(folder / "from-file.wav");
  const Audio fromPipe = ReadAudio(folder / "from-pipe.wav");
  ASSERT_GT(fromFile.Frames(), 250001);
  EXPECT_EQ(fromFile.samples, fromPipe.samples);
}

// FLAC and AU go into a pipe as they are made, so that a player downstream starts at once: the
// second half of the input is fed only once output has arrived (a spooled render would write
// nothing before its input ended, and the feeder gives up after 60 s). The input is AU, whose
// header libsndfile reads without looking past the data.
TEST_F(RenderStreamsTest, FlacAndAuReachAPipeWhileTheInputStillComes) {
  const Audio longer = Noise(48000, 2, 96000, 0.5f, 12);
  WriteAudioFile(folder / "long.au", longer, SF_FORMAT_AU | SF_FORMAT_FLOAT);
  const std::string bytes = ReadText(folder / "long.au");
  WriteText(folder / "first.part", bytes.substr(0, bytes.size() / 2));
  WriteText(folder / "second.part", bytes.substr(bytes.size() / 2));
  for (const char* format : {"flac", "au"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out.") + format;
    const std::string feeder = "{ cat first.part; i=0; while [ ! -s " + out + " ] && [ $i -lt 1200 ]; do sleep 0.05; "
                               "i=$((i+1)); done; [ -s " + out + " ] || touch gave-up; cat second.part; }";
    const ToolResult run =
        RunShell(feeder + " | " + ToolForShell() + " render - - --quiet --bits 16 --format " + format +
                     " --registry " + ShellQuote(machine) + " | cat > " + out,
                 folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "gave-up")) << "no output before the input ended";
    EXPECT_EQ(ReadAudio(folder / out).Frames(), longer.Frames());
  }
}

TEST_F(RenderStreamsTest, DevStdoutIsWrittenNotReplaced) {
  const ToolResult run = RunShell(Render("/dev/stdout --quiet") + " | cat > piped.wav", folder.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectTheRender(folder / "piped.wav");
  EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout") || !std::filesystem::is_regular_file("/dev/stdout"));
}

TEST_F(RenderStreamsTest, FifoIsWrittenForItsReader) {
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ToolResult run = RunShell("cat fifo > got.wav & " + Render("fifo") + " && wait", folder.Path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ExpectTheRender(folder / "got.wav");
  struct stat info {};
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(RenderStreamsTest, SymlinkKeepsPointingAtTheFileItsTargetNowHolds) {
  const std::filesystem::path folderPath(folder.Path());
  std::filesystem::create_directory(folderPath / "real");
  WriteText(folder / "real/old.wav", "old content");
  std::filesystem::create_symlink("real/old.wav", folderPath / "link.wav");
  std::filesystem::create_symlink("real/new.wav", folderPath / "dangling.wav");
  for (const char* link : {"link.wav", "dangling.wav"}) {
    const ToolResult run = RunShell(Render(link), folder.Path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folderPath / link)) << link;
  }
  ExpectTheRender(folder / "real/old.wav");
  ExpectTheRender(folder / "real/new.wav");
  // Nothing but the two files in the target's folder: no temporary file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folderPath / "real"), {}), 2);
}

struct SignalCase {
  const char* name;
  int signalNumber;
  int exitCode;
};

class RenderSignals : public ToolTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(RenderSignals, StopLeavesNoTemporaryFileAndTheOldOutputAlone) {
  const SignalCase& c = GetParam();
  const std::string machine = MachineWithFilter(kDelay, {48000});
  // Long enough that the render is still running when the signal comes, on any build.
  WriteWav(folder / "long.wav", Noise(48000, 2, 48000 * 120, 0.5f, 2), SF_FORMAT_PCM_16);
  WriteText(folder / "out.wav", "the previous output");
  const std::vector<std::string> before = folder.Files();

  BackgroundTool tool({"render", folder / "long.wav", folder / "out.wav", "--registry", machine, "--buffer-frames", "64"});
  // The signal comes once the output is being written: its temporary file is open.
  bool writing = false;
  while (!writing && tool.Running()) {
    writing = WritesInto(tool.Pid(), folder.Path());
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(writing) << "the render ended before it wrote anything";
  tool.Signal(c.signalNumber);
  EXPECT_EQ(tool.Wait(), c.exitCode);
  EXPECT_EQ(folder.Files(), before);
  EXPECT_EQ(ReadText(folder / "out.wav"), "the previous output");
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderSignals,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130}, SignalCase{"Terminate", SIGTERM, 143},
                                           SignalCase{"HangUp", SIGHUP, 129},
                                           // Not caught at all: nothing is left because the temporary never had a name.
                                           SignalCase{"Kill", SIGKILL, -1}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// On a terminal a long render draws a progress line on standard error; a signal takes it away
// before the tool says why it stopped.
TEST_F(ToolTest, SignalClearsTheProgressLine) {
  const std::string machine = MachineWithFilter(kDelay, {48000});
  WriteWav(folder / "long.wav", Noise(48000, 2, 48000 * 120, 0.5f, 2), SF_FORMAT_PCM_16);
  const std::string out = folder / "out.wav";
  const std::string in = folder / "long.wav";
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(TARVOK_BINARY, TARVOK_BINARY, "render", in.c_str(), out.c_str(), "--registry", machine.c_str(),
          "--buffer-frames", "64", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  bool signalled = false;
  for (;;) {
    pollfd waiting{terminal, POLLIN, 0};
    if (::poll(&waiting, 1, 60000) <= 0) break;
    char block[4096];
    const ssize_t got = ::read(terminal, block, sizeof(block));
    if (got <= 0) break;  // the tool closed the terminal
    screen.append(block, static_cast<size_t>(got));
    if (!signalled && screen.find("render [") != std::string::npos) {
      ::kill(child, SIGINT);
      signalled = true;
    }
  }
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(signalled) << screen;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const size_t lastBar = screen.rfind("render [");
  const size_t cleared = screen.find("\r\033[K", lastBar);
  ASSERT_NE(cleared, std::string::npos) << screen;
  EXPECT_EQ(screen.find("tarvok: interrupted by SIGINT", cleared), cleared + 4) << screen;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace tarvok::testing
