// tarvok render gives the same output for every buffer size: the tool starts a new buffer at
// each change time, so the effect sees the same input and the same changes, and the slot that
// fades out must not carry state that depends on where its last buffer ended.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

constexpr int kRate = 48000;
// Two runs may plan their FFTs differently and agree to float rounding only.
constexpr double kRunToRunTolerance = 1e-6;

class RenderBufferSplit : public ToolTest {};

TEST_F(RenderBufferSplit, EveryBufferSizeGivesTheSameOutput) {
  MachineSettings settings;
  settings.threeD = 1;
  settings.autoVolume = 1;
  const std::string machine = MachineWithFilter({{0, 0.6f}, {5, 0.2f}, {700, -0.1f}}, {kRate}, settings);
  const Audio input = Noise(kRate, 2, kRate, 0.4f, 17);
  // Bypass and back (the fade into bypass ends inside a buffer for most sizes, and the slot
  // it left is built again), a change during that second fade, then automatic volume off.
  const std::vector<std::string> changes = {"--at", "0.1",  "BypassRequest=1",  "--at", "0.3",
                                            "BypassRequest=0", "--at", "0.35", "Tarvok3dEnabled=0",
                                            "--at", "0.6",  "TarvokAutoVolumeEnabled=0"};
  auto render = [&](int frames) {
    std::vector<std::string> arguments = {"--buffer-frames", std::to_string(frames)};
    arguments.insert(arguments.end(), changes.begin(), changes.end());
    return Render(machine, input, SF_FORMAT_FLOAT, arguments);
  };
  const Audio reference = render(4096);
  ASSERT_EQ(reference.Frames(), input.Frames());
  for (const int frames : {1, 7, 64, 480}) {
    SCOPED_TRACE(frames);
    const Audio output = render(frames);
    ASSERT_EQ(output.samples.size(), reference.samples.size());
    double worst = 0.0;
    size_t where = 0;
    for (size_t i = 0; i < output.samples.size(); ++i) {
      const double d = std::fabs(static_cast<double>(output.samples[i]) - reference.samples[i]);
      if (d > worst) {
        worst = d;
        where = i / 2;
      }
    }
    EXPECT_LE(worst, kRunToRunTolerance) << "at frame " << where;
  }
}

}  // namespace
}  // namespace tarvok::testing
