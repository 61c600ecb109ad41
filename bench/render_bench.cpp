// tarvok render end to end, as a user runs it: the built tool on files of 2 and 20 seconds
// (48000/s stereo noise), on the built-in default machine and on a machine file from `machine
// init`. From the medians of five runs each:
// - the wall time per frame of the whole process (the difference of the two lengths, so that
//   start-up drops out) against the time per frame inside APOProcess that the render itself
//   reports (processSeconds, also the difference of the two lengths), and their ratio;
// - start-up: the whole process's wall time extrapolated to no audio at all;
// - whether two renders of one file give the same samples, bit for bit;
// - on the default machine with an empty wisdom cache, the first render's start-up (it measures
//   the transforms and leaves the wisdom in the cache for every later one).
// The cache is a folder of the benchmark's own (XDG_CACHE_HOME), never the user's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tests/tools/support/test_files.h"
#include "tests/tools/support/tool_process.h"

namespace tarvok::testing {
namespace {

constexpr int kRate = 48000;
constexpr int kShortSeconds = 2;
constexpr int kLongSeconds = 20;
constexpr int kRuns = 5;

// The number after "key": in the summary's JSON; -1 when it is not there.
double JsonNumber(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\": ";
  const size_t at = json.find(quoted);
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

struct Run {
  double wall = 0;     // seconds, spawn to exit
  double inside = 0;   // processSeconds from the summary
  double frames = 0;   // streamFrames
  std::vector<float> samples;
};

Run RenderOnce(const std::string& folder, const std::string& input, const std::string& machine,
               const std::string& cache) {
  std::vector<std::string> argv = {"env", "XDG_CACHE_HOME=" + cache, TARVOK_BINARY, "render", "--json", input,
                                   "out.wav"};
  if (!machine.empty()) {
    argv.push_back("--registry");
    argv.push_back(machine);
  }
  const auto start = std::chrono::steady_clock::now();
  const int code = ReapProgram(SpawnProgram(argv, folder + "/render.out", folder + "/render.err", folder));
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) return run;
  const std::string json = ReadText(folder + "/render.out");
  run.inside = JsonNumber(json, "processSeconds");
  run.frames = JsonNumber(json, "streamFrames");
  run.samples = ReadAudio(folder + "/out.wav").samples;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

void RenderEndToEnd(benchmark::State& state, bool defaultMachine) {
  for (auto _ : state) {
    TemporaryFolder folder;
    const std::string cache = folder / "cache";
    std::string machine;
    if (!defaultMachine) {
      machine = folder / "machine.reg";
      if (RunTool({"machine", "init", machine}).exitCode != 0) return state.SkipWithError("machine init failed");
    }
    WriteWav(folder / "short.wav", Noise(kRate, 2, int64_t{kShortSeconds} * kRate, 0.5f, 1), SF_FORMAT_PCM_16);
    WriteWav(folder / "long.wav", Noise(kRate, 2, int64_t{kLongSeconds} * kRate, 0.5f, 2), SF_FORMAT_PCM_16);
    // The first render on an empty cache (only the default machine reads it: the file stores its own).
    const Run first = RenderOnce(folder.Path(), "short.wav", machine, cache);
    if (first.samples.empty()) return state.SkipWithError(("render failed: " + ReadText(folder / "render.err")).c_str());
    std::vector<double> shortWall, longWall, shortInside, longInside;
    bool identical = true;
    double shortFrames = 0, longFrames = 0;
    for (int i = 0; i < kRuns; ++i) {
      const Run s = RenderOnce(folder.Path(), "short.wav", machine, cache);
      const Run l = RenderOnce(folder.Path(), "long.wav", machine, cache);
      if (s.samples.empty() || l.samples.empty()) return state.SkipWithError("a render failed");
      identical = identical && s.samples == first.samples;
      shortWall.push_back(s.wall);
      longWall.push_back(l.wall);
      shortInside.push_back(s.inside);
      longInside.push_back(l.inside);
      shortFrames = s.frames;
      longFrames = l.frames;
    }
    const double frames = longFrames - shortFrames;
    const double wallPerFrame = (Median(longWall) - Median(shortWall)) / frames;
    const double insidePerFrame = (Median(longInside) - Median(shortInside)) / frames;
    state.counters["wall_ns_per_frame"] = wallPerFrame * 1e9;
    state.counters["inside_ns_per_frame"] = insidePerFrame * 1e9;
    state.counters["wall_over_inside"] = wallPerFrame / insidePerFrame;
    state.counters["startup_ms"] = (Median(shortWall) - wallPerFrame * shortFrames) * 1e3;
    state.counters["first_render_startup_ms"] = (first.wall - wallPerFrame * shortFrames) * 1e3;
    state.counters["identical"] = identical ? 1 : 0;
    state.counters["runs"] = kRuns;
  }
}

}  // namespace tarvok::testing

int main(int argc, char** argv) {
  for (const bool defaultMachine : {true, false}) {
    benchmark::RegisterBenchmark(defaultMachine ? "render/default_machine" : "render/machine_file",
                                 tarvok::testing::RenderEndToEnd, defaultMachine)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
