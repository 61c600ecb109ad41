// tarvok render reading its input from a pipe ("-" for standard input, or a FIFO) and from files
// whose headers lie about their length: the data is read to its real end, the output matches a
// render of the truthful file, and an early end is reported on stderr and in the JSON.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "tests/tools/support/tool_fixture.h"

extern char** environ;

namespace tarvok::testing {
namespace {

// Partitioned FFT convolution in single precision rounds, and its plans may differ between runs:
// two renders of the same input agree within a few float steps, not bit for bit.
constexpr double kConvolutionTolerance = 2e-6;

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// Writes `value` at `at` in the byte order a container uses.
void Patch32(std::string& bytes, std::size_t at, uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// A 16-bit file of `audio` in `container` (SF_FORMAT_WAV or SF_FORMAT_AU) with its data length
// field set to `claimedBytes` (as it stands in the header).
std::string FileClaiming(const TemporaryFolder& folder, const Audio& audio, int container, uint32_t claimedBytes) {
  const std::string path = folder / "made";
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = container | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, audio.samples.data(), audio.Frames());
  sf_close(file);
  std::string bytes = Bytes(path);
  if (container == SF_FORMAT_AU) {
    Patch32(bytes, 8, claimedBytes, true);
  } else {
    const std::size_t data = bytes.find("data");
    EXPECT_NE(data, std::string::npos);
    Patch32(bytes, data + 4, claimedBytes, false);
  }
  return bytes;
}

// Runs the tool with `input` written into its standard input through a pipe.
ToolResult RunWithStandardInput(const std::vector<std::string>& args, const std::string& input,
                                const TemporaryFolder& folder) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  const std::string outPath = folder / "stdout.txt", errPath = folder / "stderr.txt";
  std::vector<std::string> argv = {TARVOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, argv[0].c_str(), &actions, nullptr, pointers.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  // The tool may stop reading early (a refusal); a closed pipe is then no error here.
  signal(SIGPIPE, SIG_IGN);
  for (std::size_t at = 0; at < input.size();) {
    const ssize_t wrote = write(ends[1], input.data() + at, input.size() - at);
    if (wrote <= 0) break;
    at += static_cast<std::size_t>(wrote);
  }
  close(ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ToolResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadText(outPath);
  result.err = ReadText(errPath);
  return result;
}

class RenderInputTest : public ToolTest {
 protected:
  void SetUp() override { machine = MachineWithFilter({{0, 1.0f}}, {48000}); }
  std::string machine;
};

// What comes of the same 16-bit data through a pipe, whatever its header claims: the real data,
// as a truthful file gives it, and a warning when the claim was longer.
TEST_F(RenderInputTest, PipedInputIsReadToTheRealEndOfItsData) {
  const Audio audio = Noise16(48000, 2, 3000, 0.5f);
  const uint32_t realBytes = 3000 * 2 * 2;
  WriteText(folder / "truthful.wav", FileClaiming(folder, audio, SF_FORMAT_WAV, realBytes));
  ASSERT_EQ(RunTool({"render", folder / "truthful.wav", folder / "reference.wav", "--registry", machine}).exitCode, 0);
  const Audio reference = ReadAudio(folder / "reference.wav");
  ASSERT_EQ(reference.Frames(), 3000);

  struct Case {
    const char* what;
    int container;
    uint32_t claimedBytes;
    bool endsEarly;  // the header claims more than the data holds
  };
  const Case cases[] = {
      {"truthful WAV", SF_FORMAT_WAV, realBytes, false},
      {"WAV claiming 0xFFFFFFFF bytes", SF_FORMAT_WAV, 0xFFFFFFFFu, true},
      {"WAV claiming ten times its data", SF_FORMAT_WAV, 10 * realBytes, true},
      {"truthful AU", SF_FORMAT_AU, realBytes, false},
      {"AU of unknown length", SF_FORMAT_AU, 0xFFFFFFFFu, false},
      {"AU claiming ten times its data", SF_FORMAT_AU, 10 * realBytes, true},
      {"AU claiming 0x7FFFFFF0 bytes", SF_FORMAT_AU, 0x7FFFFFF0u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((folder / "out.wav").c_str());
    const ToolResult run = RunWithStandardInput({"render", "-", folder / "out.wav", "--registry", machine, "--json"},
                                                FileClaiming(folder, audio, c.container, c.claimedBytes), folder);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Audio output = ReadAudio(folder / "out.wav");
    ASSERT_EQ(output.Frames(), reference.Frames());
    EXPECT_LE(MaxDifference(output, reference, 0, 0, 2), kConvolutionTolerance);
    EXPECT_NE(run.out.find("\"inputFrames\": 3000,"), std::string::npos) << run.out;
    if (c.endsEarly) {
      // What the header claims, in the JSON and in the warning: a 16-bit stereo frame is 4 bytes
      // (a claim beyond what a WAV header can mean is cut by libsndfile).
      const std::size_t key = run.out.find("\"inputClaimedFrames\": ");
      ASSERT_NE(key, std::string::npos) << run.out;
      const long long claimed = std::atoll(run.out.c_str() + key + 22);
      EXPECT_GT(claimed, 3000);
      EXPECT_LE(claimed, c.claimedBytes / 4);
      EXPECT_NE(run.out.find("\"inputEndedEarly\": true"), std::string::npos) << run.out;
      ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
      EXPECT_EQ(run.ErrorLines()[0], "tarvok: warning: standard input: the data ended after 3000 frames; the header "
                                     "claims " + std::to_string(claimed));
    } else {
      EXPECT_NE(run.out.find("\"inputEndedEarly\": false"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

// A regular file whose header claims more than it holds gives what it holds (the reader sees the
// file's real size), and so does a FIFO.
TEST_F(RenderInputTest, FilesAndFifosWithLyingHeadersGiveTheirData) {
  const Audio audio = Noise16(48000, 1, 2000, 0.5f);
  WriteText(folder / "truthful.wav", FileClaiming(folder, audio, SF_FORMAT_WAV, 2000 * 2));
  ASSERT_EQ(RunTool({"render", folder / "truthful.wav", folder / "reference.wav", "--registry", machine}).exitCode, 0);
  const Audio reference = ReadAudio(folder / "reference.wav");
  for (int container : {SF_FORMAT_WAV, SF_FORMAT_AU}) {
    SCOPED_TRACE(container == SF_FORMAT_WAV ? "WAV" : "AU");
    const std::string lying = FileClaiming(folder, audio, container, 0x7FFFFFF0u);
    WriteText(folder / "lying", lying);
    const ToolResult fromFile = RunTool({"render", folder / "lying", folder / "out.wav", "--registry", machine});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(ReadAudio(folder / "out.wav").Frames(), 2000);
    EXPECT_LE(MaxDifference(ReadAudio(folder / "out.wav"), reference, 0, 0, 1), kConvolutionTolerance);
    // A WAV header's longer claim libsndfile cuts to the file silently; an AU's is the reader's.
    if (container == SF_FORMAT_AU) {
      EXPECT_NE(fromFile.err.find("lying: the data ended after 2000 frames"), std::string::npos) << fromFile.err;
    }

    const std::string fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      std::ofstream(fifo, std::ios::binary) << lying;
    });
    const ToolResult fromFifo = RunTool({"render", fifo, folder / "out.wav", "--registry", machine});
    writer.join();
    std::remove(fifo.c_str());
    ASSERT_EQ(fromFifo.exitCode, 0) << fromFifo.err;
    EXPECT_EQ(ReadAudio(folder / "out.wav").Frames(), 2000);
    EXPECT_LE(MaxDifference(ReadAudio(folder / "out.wav"), reference, 0, 0, 1), kConvolutionTolerance);
    EXPECT_NE(fromFifo.err.find("fifo: the data ended after 2000 frames"), std::string::npos) << fromFifo.err;
  }
}

// Compressed files, read from the file and through a pipe, give every frame their header states:
// a framed codec's decoder reads its source ahead of the frames it hands out, and a block coder
// pads its last block; neither is an early end.
TEST_F(RenderInputTest, CompressedFilesAreReadWholeFromFilesAndPipes) {
  const Audio audio = Noise(48000, 2, 30000, 0.3f, 5);
  const struct {
    const char* name;
    int format;
  } cases[] = {
      {"FLAC 16-bit", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"FLAC 24-bit", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"WAV IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "in.compressed";
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = c.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, audio.samples.data(), audio.Frames());
    sf_close(file);
    SF_INFO stated{};
    file = sf_open(path.c_str(), SFM_READ, &stated);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    ASSERT_GE(stated.frames, audio.Frames());
    const std::vector<std::string> args = {"--registry", machine, "--json"};
    std::vector<std::string> fromFile = {"render", path, folder / "a.wav"};
    fromFile.insert(fromFile.end(), args.begin(), args.end());
    std::vector<std::string> fromPipe = {"render", "-", folder / "b.wav"};
    fromPipe.insert(fromPipe.end(), args.begin(), args.end());
    for (const ToolResult& run : {RunTool(fromFile), RunWithStandardInput(fromPipe, Bytes(path), folder)}) {
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err.find("ended"), std::string::npos) << run.err;
      EXPECT_NE(run.out.find("\"inputFrames\": " + std::to_string(stated.frames) + ","), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\"inputEndedEarly\": false"), std::string::npos) << run.out;
    }
    const Audio a = ReadAudio(folder / "a.wav"), b = ReadAudio(folder / "b.wav");
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (std::size_t i = 0; i < a.samples.size(); ++i) ASSERT_NEAR(a.samples[i], b.samples[i], kConvolutionTolerance) << i;
  }
}

// A W64 header whose chunks run past the end of a short stream: refused as the same file is,
// where its chunk walker used to loop for ever at the end of the pipe.
TEST_F(RenderInputTest, AHeaderRunningPastTheEndOfAStreamIsRefused) {
  const unsigned char bytes[] = {0x72, 0x69, 0x66, 0x66, 0x2e, 0x91, 0x0c, 0x80, 0x2e, 0x6e, 0x73, 0x00, 0xc9, 0x00,
                                 0x6e, 0x64, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x35, 0xde, 0xc3};
  const std::string header(reinterpret_cast<const char*>(bytes), sizeof bytes);
  WriteText(folder / "short.w64", header);
  const ToolResult fromFile = RunTool({"render", folder / "short.w64", folder / "a.wav"});
  const ToolResult fromPipe = RunWithStandardInput({"render", "-", folder / "b.wav"}, header, folder);
  for (const ToolResult* run : {&fromFile, &fromPipe}) {
    EXPECT_EQ(run->exitCode, 1) << run->err;
    ASSERT_EQ(run->ErrorLines().size(), 1u) << run->err;
    EXPECT_NE(run->err.find("not a readable audio file"), std::string::npos) << run->err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "b.wav"));
}

// A change after the end of a stream is known to be too late only when the stream ends: a usage
// error then, and no output file.
TEST_F(RenderInputTest, AChangeBeyondTheEndOfAStreamIsRefusedWithoutOutput) {
  const Audio audio = Noise16(48000, 2, 4800, 0.5f);
  WriteWav(folder / "in.wav", audio, SF_FORMAT_PCM_16);
  const ToolResult run = RunWithStandardInput(
      {"render", "-", folder / "out.wav", "--registry", machine, "--at", "0.5", "TarvokEnabled=0"},
      Bytes(folder / "in.wav"), folder);
  EXPECT_EQ(run.exitCode, 2);
  ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
  EXPECT_EQ(run.ErrorLines()[0], "tarvok: --at 0.500 TarvokEnabled: - is only 0.100 s long");
  EXPECT_FALSE(std::ifstream(folder / "out.wav").good());
}

// A stream is rendered as it comes: with the first seconds of a longer file written into the
// tool's standard input, and the pipe still open, its output must already be flowing (a header
// reader that skipped over the data would wait for all of it). The rest then follows, and the
// output holds every frame.
class StreamedContainers : public RenderInputTest, public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(StreamedContainers, OutputFlowsBeforeTheInputEnds) {
  constexpr int64_t kFrames = 48000 * 10;
  const Audio audio = Noise16(48000, 2, kFrames, 0.5f);
  WriteAudioFile(folder / "long", audio, GetParam().second | SF_FORMAT_PCM_16);
  const std::string input = Bytes(folder / "long");
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> argv = {TARVOK_BINARY, "render", "-", "-", "--format", "flac", "--quiet", "--registry", machine};
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, argv[0].c_str(), &actions, nullptr, pointers.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  const auto feed = [&](size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      const ssize_t wrote = write(in[1], input.data() + at, to - at);
      if (wrote <= 0) return false;
      at += static_cast<size_t>(wrote);
    }
    return true;
  };
  // Two seconds of ten, then the pipe stays open until the output has been seen flowing; the
  // feeding runs on a thread of its own so that neither pipe fills up while the other waits.
  const size_t firstPart = input.size() / 5;
  std::promise<void> goOn;
  std::thread feeder([&, goOnLater = goOn.get_future()]() mutable {
    feed(0, firstPart);
    goOnLater.wait();
    feed(firstPart, input.size());
    close(in[1]);
  });
  std::string output;
  char block[65536];
  while (output.size() < 64 * 1024) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;  // a generous time-out: the output should be flowing
    const ssize_t got = read(out[0], block, sizeof block);
    if (got <= 0) break;
    output.append(block, static_cast<size_t>(got));
  }
  EXPECT_GE(output.size(), 64u * 1024) << "no output while the input was still open";
  goOn.set_value();
  for (;;) {
    const ssize_t got = read(out[0], block, sizeof block);
    if (got <= 0) break;
    output.append(block, static_cast<size_t>(got));
  }
  feeder.join();
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  WriteText(folder / "out.flac", output);
  EXPECT_EQ(ReadAudio(folder / "out.flac").Frames(), kFrames);
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamedContainers,
                         ::testing::Values(std::pair<const char*, int>{"Wav", SF_FORMAT_WAV},
                                           std::pair<const char*, int>{"Wave64", SF_FORMAT_W64},
                                           std::pair<const char*, int>{"Rf64", SF_FORMAT_RF64},
                                           std::pair<const char*, int>{"Aiff", SF_FORMAT_AIFF},
                                           std::pair<const char*, int>{"Caf", SF_FORMAT_CAF}),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tarvok::testing
