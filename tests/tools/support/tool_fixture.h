// A test fixture with a temporary folder and the steps most tool tests share: build a preset from
// impulse responses, put it on a machine file, render a signal through it.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tools/support/test_files.h"
#include "tests/tools/support/tool_process.h"

namespace tarvok::testing {

class ToolTest : public ::testing::Test {
 public:
  // Impulse-response taps: (position, value) pairs, zero elsewhere.
  using Taps = std::vector<std::pair<int, float>>;

 protected:
  // A preset whose channels 0 and 1 both use the impulse response `taps` (1024 long) at each of
  // `rates`, installed as "Default" on a machine with `settings`; returns the machine file.
  std::string MachineWithFilter(const Taps& taps, const std::vector<int>& rates, const MachineSettings& settings = {}) {
    std::vector<std::string> build = {"preset", "build", "-o", folder / "filter.tkp"};
    for (int channel = 0; channel < 2; ++channel) {
      build.push_back("--channel");
      build.push_back(std::to_string(channel));
      for (int rate : rates) {
        const std::string ir = folder / ("ir" + std::to_string(rate) + ".wav");
        WriteWav(ir, Impulse(rate, 1024, taps), SF_FORMAT_FLOAT);
        build.push_back("--ir");
        build.push_back(std::to_string(rate) + "=" + ir);
      }
    }
    const ToolResult built = RunTool(build);
    EXPECT_EQ(built.exitCode, 0) << built.err;
    const std::string machine = folder / "machine.reg";
    WriteText(machine, MachineText(settings));
    const ToolResult installed = RunTool({"preset", "install", folder / "filter.tkp", "--registry", machine});
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    return machine;
  }

  // Writes `input` (in `subformat`), renders it on `machine` with `extra` arguments and reads the
  // output back; `result` receives what the tool printed.
  Audio Render(const std::string& machine, const Audio& input, int subformat, const std::vector<std::string>& extra,
               ToolResult* result = nullptr) {
    const std::string in = folder / "in.wav";
    const std::string out = folder / "out.wav";
    WriteWav(in, input, subformat);
    std::vector<std::string> args = {"render", in, out, "--registry", machine};
    args.insert(args.end(), extra.begin(), extra.end());
    const ToolResult run = RunTool(args);
    if (result != nullptr) *result = run;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0) return {};
    return ReadAudio(out);
  }

  // `text` with every "@" standing for this test's folder (followed by a slash).
  std::string InFolder(std::string text) const {
    const std::string path = folder.Path() + "/";
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.size())) {
      text.replace(at, 1, path);
    }
    return text;
  }

  // Runs `prefix` then `arguments` with "@" in them standing for this test's folder, and expects
  // a refusal: `exitCode` and one error line that holds `message` ("@" replaced too).
  ToolResult ExpectRefusal(const std::vector<std::string>& arguments, int exitCode, const std::string& message,
                           std::vector<std::string> prefix = {}) {
    for (const std::string& argument : arguments) prefix.push_back(InFolder(argument));
    const ToolResult result = RunTool(prefix);
    EXPECT_EQ(result.exitCode, exitCode) << result.err;
    EXPECT_EQ(result.ErrorLines().size(), 1u) << result.err;
    EXPECT_NE(result.err.find(InFolder(message)), std::string::npos) << result.err;
    return result;
  }

  TemporaryFolder folder;
};

}  // namespace tarvok::testing
