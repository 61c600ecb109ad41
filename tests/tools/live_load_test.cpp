// Eight tarvok live instances at a 64-frame period, all fed a signal, for a minute
// ($TARVOK_LIVE_LOAD_SECONDS): none of them ever spends half a period in its callback, none makes
// a forbidden call inside APOProcess, and none misses a period.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/tools/live_support.h"
#include "tests/tools/test_files.h"
#include "tests/tools/tool_process.h"

namespace tarvok::testing {
namespace {


TEST(LiveLoad, EightInstancesAtA64FramePeriodStayWellInsideTheirDeadlines) {
  constexpr int kInstances = 8;
  constexpr int kRate = 48000;
  constexpr int kPeriod = 64;
  const char* configured = std::getenv("TARVOK_LIVE_LOAD_SECONDS");
  const double seconds = configured != nullptr ? std::atof(configured) : 60.0;
  TemporaryFolder folder;
  DummyJackServer server(kRate, kPeriod, folder.Path());
  ASSERT_TRUE(server.Ready()) << server.Log();

  std::vector<std::unique_ptr<BackgroundProcess>> instances;
  for (int i = 0; i < kInstances; ++i) {
    const std::string name = "tvk" + std::to_string(i);
    instances.push_back(std::make_unique<BackgroundProcess>(
        std::vector<std::string>{TARVOK_BINARY, "live", "--server", server.Name(), "--name", name, "--json"},
        folder.Path(), name));
  }
  // One player feeds every instance (its ports fan out); what they put out is not recorded.
  TestPatch patch(server.Name(), 2);
  for (int i = 0; i < kInstances; ++i) ASSERT_TRUE(patch.Connect("tvk" + std::to_string(i), 60)) << instances[i]->Err();
  const Audio signal = Noise(kRate, 2, static_cast<int64_t>(seconds * kRate), 0.3f, 3);
  ASSERT_GE(patch.Start(signal.samples, signal.Frames(), 30), 0);
  ASSERT_TRUE(patch.WaitRecorded(seconds + 60));

  for (int i = 0; i < kInstances; ++i) {
    instances[static_cast<size_t>(i)]->Signal(SIGTERM);
    ASSERT_EQ(instances[static_cast<size_t>(i)]->Wait(30), 0) << instances[static_cast<size_t>(i)]->Err();
    const std::string json = instances[static_cast<size_t>(i)]->Out();
    const double worst = JsonNumber(json, "loadWorst");
    std::printf("instance %d: %g periods, load mean %.4f worst %.4f, gaps %g, xruns %g\n", i,
                JsonNumber(json, "processedPeriods"), JsonNumber(json, "loadMean"), worst, JsonNumber(json, "gaps"),
                JsonNumber(json, "xruns"));
    EXPECT_GT(JsonNumber(json, "processedPeriods"), seconds * kRate / kPeriod * 0.9) << json;
    EXPECT_LT(worst, 0.5) << json;
    EXPECT_EQ(JsonNumber(json, "realtimeViolations"), 0) << json;
    EXPECT_EQ(JsonNumber(json, "refusedPeriods"), 0) << json;
  }
}

}  // namespace
}  // namespace tarvok::testing
