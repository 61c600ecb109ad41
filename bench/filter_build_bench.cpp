// The two filter-design steps of a slot build with 3D sound, each alone: one target-curve build
// (grid and twelve bands summed, for a new rate and for a new target at the same rate) and one
// minimum-phase synthesis of a 1024-tap filter with that curve.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"

namespace {

constexpr int kPoints = 16385;  // curve grid points

struct CurveBuffers {
  std::vector<double> response = std::vector<double>(kPoints, 0.0);
  std::vector<double> grid = std::vector<double>(kPoints, 0.0);
  std::vector<double> scratch = std::vector<double>(kPoints, 0.0);
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};
};

// A new rate each time: the grid and the band sums are recomputed.
void BM_CurveNewRate(benchmark::State& state) {
  CurveBuffers b;
  const UINT32 rates[] = {44100, 48000};
  int i = 0;
  for (auto _ : state) {
    BuildTargetCurve(b.curve, 2, rates[i ^= 1]);
    benchmark::DoNotOptimize(b.response.data());
  }
  if (b.curve.curveTarget != 2) state.SkipWithError("the curve was not built");
}

// Same rate, another target: only the band sums.
void BM_CurveNewTarget(benchmark::State& state) {
  CurveBuffers b;
  int target = 0;
  for (auto _ : state) {
    target = target == 0 ? 4 : 0;
    BuildTargetCurve(b.curve, target, 48000);
    benchmark::DoNotOptimize(b.response.data());
  }
  if (b.curve.curveTarget != target) state.SkipWithError("the curve was not built");
}

void BM_Synthesis(benchmark::State& state) {
  if (!CreateSynthesisPlans()) {
    state.SkipWithError("synthesis plans could not be made");
    return;
  }
  CurveBuffers b;
  BuildTargetCurve(b.curve, 2, 48000);
  std::mt19937 rng(5u);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int32_t> taps(1024);
  for (int i = 0; i < 1024; ++i) {
    const double v = (i == 0 ? 0.6 : 0.0) + 0.05 * noise(rng) * std::exp(-i / 120.0);
    taps[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(v * 8388607.0 * 0.5));
  }
  std::vector<double> output(kSynthesisMaxTaps);
  Status status = Status::kOk;
  for (auto _ : state) {
    std::fill(output.begin(), output.end(), 0.0);
    status = SynthesizeFilter(1024, taps.data(), b.response.data(), output.data(), nullptr);
    benchmark::DoNotOptimize(output.data());
  }
  DestroySynthesisPlans();
  if (!status) state.SkipWithError("the synthesis did not succeed");
}

}  // namespace

BENCHMARK(BM_CurveNewRate)->Name("filter_build/curve_new_rate")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurveNewTarget)->Name("filter_build/curve_new_target")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Synthesis)->Name("filter_build/synthesis")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
