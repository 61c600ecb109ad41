// tarvok live instances on one JACK server (dummy backend): one at periods of 64, 256 and 1024
// frames, then eight at 64, all fed a signal for $TARVOK_LIVE_LOAD_SECONDS (default 30) at
// 48000/s: how much of each period their callbacks
// take (mean and worst), and how many periods the server or the instances dropped. An instance
// that made a forbidden call or an allocation inside APOProcess, refused a period or did not
// stop cleanly fails the benchmark. Xruns are told apart: the effect's could only be those of a
// run in which some callback took a whole period; all others were the server's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/live/live_support.h"
#include "tests/tools/support/test_files.h"
#include "tests/tools/support/tool_process.h"

namespace tarvok::testing {
namespace {

void LiveInstances(benchmark::State& state) {
  const int instances = static_cast<int>(state.range(0));
  const int period = static_cast<int>(state.range(1));
  constexpr int kRate = 48000;
  const char* configured = std::getenv("TARVOK_LIVE_LOAD_SECONDS");
  const double seconds = configured != nullptr ? std::atof(configured) : 30.0;
  for (auto _ : state) {
    TemporaryFolder folder;
    DummyJackServer server(kRate, period, folder.Path());
    if (!server.Ready()) return state.SkipWithError(("jackd did not start: " + server.Log()).c_str());
    std::vector<std::unique_ptr<BackgroundProcess>> tools;
    for (int i = 0; i < instances; ++i) {
      const std::string name = "tvk" + std::to_string(i);
      tools.push_back(std::make_unique<BackgroundProcess>(
          std::vector<std::string>{TARVOK_BINARY, "live", "--server", server.Name(), "--name", name, "--json"},
          folder.Path(), name));
    }
    // One player feeds every instance (its ports fan out); what they put out is not recorded.
    TestPatch patch(server.Name(), 2);
    for (int i = 0; i < instances; ++i) {
      if (!patch.Connect("tvk" + std::to_string(i), 60)) {
        return state.SkipWithError(("instance did not come up: " + tools[static_cast<size_t>(i)]->Err()).c_str());
      }
    }
    const Audio signal = Noise(kRate, 2, static_cast<int64_t>(seconds * kRate), 0.3f, 3);
    if (patch.Start(signal.samples, signal.Frames(), 30) < 0 || !patch.WaitRecorded(seconds + 60)) {
      return state.SkipWithError("the test patch did not play the signal through");
    }
    double loadMean = 0, loadWorst = 0, xruns = 0, gaps = 0, periods = 0, pageFaults = 0;
    for (auto& tool : tools) {
      tool->Signal(SIGTERM);
      if (tool->Wait(30) != 0) return state.SkipWithError(("an instance did not stop cleanly: " + tool->Err()).c_str());
      const std::string json = tool->Out();
      if (JsonNumber(json, "realtimeViolations") != 0 || JsonNumber(json, "allocations") != 0 ||
          JsonNumber(json, "refusedPeriods") != 0) {
        return state.SkipWithError(("forbidden call, allocation or refused period: " + json).c_str());
      }
      pageFaults += JsonNumber(json, "pageFaults");
      loadMean += JsonNumber(json, "loadMean") / instances;
      loadWorst = std::max(loadWorst, JsonNumber(json, "loadWorst"));
      xruns = std::max(xruns, JsonNumber(json, "xruns"));  // the server's, seen by every instance
      gaps += JsonNumber(json, "gaps");
      periods += JsonNumber(json, "processedPeriods");
    }
    state.counters["load_mean"] = loadMean;
    state.counters["load_worst"] = loadWorst;
    state.counters["xruns"] = xruns;
    // An xrun is the effect's only where a callback of an instance took its whole period: with
    // every callback shorter, each xrun was the server's (its own scheduling on a loaded machine).
    state.counters["xruns_effect"] = loadWorst >= 1.0 ? xruns : 0;
    state.counters["gaps"] = gaps;
    state.counters["periods"] = periods;
    state.counters["patch_missed"] = static_cast<double>(patch.Missed());
    state.counters["page_faults"] = pageFaults;
    state.counters["seconds"] = seconds;
  }
}
// One instance at each period a desktop would use, then eight at the shortest.
BENCHMARK(LiveInstances)
    ->Name("live/instances")
    ->ArgNames({"n", "period"})
    ->Args({1, 64})
    ->Args({1, 256})
    ->Args({1, 1024})
    ->Args({8, 64})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tarvok::testing

BENCHMARK_MAIN();
