// The render's report of the level between the effect's stages: measured by rendering again with
// the filters left out, it must show the signal the filters get, so that a clip made by a
// filter's boost is told apart from one made before it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <string>

#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number after `label` + ": peak " in the summary, and the count after the next comma.
bool BoundaryLine(const std::string& out, const std::string& label, double* peakDb, long* beyond) {
  const std::string key = "level      " + label + ": peak ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return false;
  *peakDb = std::atof(out.c_str() + at + key.size());
  const size_t comma = out.find(", ", at + key.size());
  *beyond = std::atol(out.c_str() + comma + 2);
  return true;
}

struct StageCase {
  const char* name;
  ToolTest::Taps taps;       // channels 0 and 1
  MachineSettings settings;  // which stages run besides the filters
  const char* before;        // the boundary before the filters, "" when none is reported
  bool afterCrossfeed;       // a boundary after the 3D crossfeed is reported
  bool filterClips;          // samples beyond full scale after the filters, none before them
};

class StageLevels : public ToolTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageLevels, ShowTheSignalTheFiltersGet) {
  const StageCase& c = GetParam();
  const std::string machine = MachineWithFilter(c.taps, {48000}, c.settings);
  ToolResult run;
  Render(machine, Noise16(48000, 2, 48000, 0.99f), SF_FORMAT_PCM_16, {"--bits", "float", "--stage-levels"}, &run);
  const std::string summary = run.out + run.err;
  double before = 0.0, output = 0.0;
  long beyondBefore = 0, beyondOutput = 0;
  if (std::string(c.before).empty()) {
    EXPECT_FALSE(Contains(summary, "level      before the filters")) << summary;
    return;
  }
  ASSERT_TRUE(BoundaryLine(summary, std::string("before the filters (after ") + c.before + ")", &before, &beyondBefore))
      << summary;
  ASSERT_TRUE(BoundaryLine(summary, "after the filters (the output)", &output, &beyondOutput)) << summary;
  EXPECT_EQ(Contains(summary, "level      after the 3D crossfeed: peak "), c.afterCrossfeed) << summary;
  if (c.filterClips) {
    EXPECT_EQ(beyondBefore, 0) << summary;
    EXPECT_GT(beyondOutput, 0) << summary;
    EXPECT_GT(output, before + 1.0) << summary;
  } else {
    // A unit filter: the filters' input is the output.
    EXPECT_NEAR(before, output, 0.01) << summary;
    EXPECT_EQ(beyondBefore, beyondOutput) << summary;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, StageLevels,
    ::testing::Values(StageCase{"UnitFilterAllStages", {{0, 1.0f}}, {1, 1, 1}, "3D and auto volume", true, false},
                      StageCase{"UnitFilterAutoVolume", {{0, 1.0f}}, {1, 0, 1}, "auto volume", false, false},
                      // Two unit taps boost the bass by up to 6 dB after the automatic volume's limit.
                      StageCase{"BoostAfterAutoVolume", {{0, 1.0f}, {1, 1.0f}}, {1, 0, 1}, "auto volume", false, true},
                      StageCase{"BoostAfterBoth", {{0, 1.0f}, {1, 1.0f}}, {1, 1, 1}, "3D and auto volume", true, true},
                      StageCase{"FiltersAlone", {{0, 1.0f}, {1, 1.0f}}, {1, 0, 0}, "", false, true}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// Without --stage-levels they are measured only when the output clipped: then they show where.
TEST_F(StageLevels, MeasuredByThemselvesWhenTheOutputClips) {
  for (const bool boost : {false, true}) {
    const std::string machine = MachineWithFilter(boost ? Taps{{0, 1.0f}, {1, 1.0f}} : Taps{{0, 0.5f}}, {48000}, {1, 1, 1});
    ToolResult run;
    Render(machine, Noise16(48000, 2, 24000, 0.99f), SF_FORMAT_PCM_16, {"--bits", "float"}, &run);
    const std::string summary = run.out + run.err;
    EXPECT_EQ(Contains(summary, "clipped    0 samples"), !boost) << summary;
    EXPECT_EQ(Contains(summary, "level      before the filters (after 3D and auto volume): peak "), boost) << summary;
  }
}

TEST_F(StageLevels, InTheJson) {
  const std::string machine = MachineWithFilter({{0, 1.0f}, {1, 1.0f}}, {48000}, {1, 1, 1});
  ToolResult run;
  Render(machine, Noise16(48000, 2, 24000, 0.99f), SF_FORMAT_PCM_16, {"--json", "--stage-levels"}, &run);
  const std::string json = run.out + run.err;
  EXPECT_TRUE(Contains(json, "\"boundary\": \"after the 3D crossfeed\"")) << json;
  EXPECT_TRUE(Contains(json, "\"boundary\": \"before the filters (after 3D and auto volume)\"")) << json;
  EXPECT_TRUE(Contains(json, "\"boundary\": \"after the filters (the output)\"")) << json;
}

}  // namespace
}  // namespace tarvok::testing
