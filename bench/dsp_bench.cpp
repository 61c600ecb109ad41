// Cost per frame of the signal path's stages at 48000 frames per second: one convolver on
// 480-frame calls (mono column and one column of a stereo buffer), the automatic volume stage and
// the crossfeed stage on a stereo buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "apo/dsp/partitioned_convolver.h"
#include "apo/engine/stages/crossfeed_processor.h"
#include "apo/engine/stages/dynamics_processor.h"

namespace {

constexpr int32_t kFrames = 480;  // 10 ms at 48000

std::vector<float> Noise(size_t count, float level) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-level, level);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

// Reported as seconds per frame ("n" = nanoseconds).
void CountFrames(benchmark::State& state) {
  state.counters["per_frame"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Convolver(benchmark::State& state) {
  const int32_t stride = static_cast<int32_t>(state.range(0));
  PartitionedConvolver convolver(64, 1024);
  if (!convolver.Initialize()) {
    state.SkipWithError("Initialize failed");
    return;
  }
  std::vector<double> taps(1024);
  for (int32_t m = 0; m < 1024; ++m) taps[m] = std::exp(-m / 200.0) * std::cos(0.3 * m);
  convolver.LoadDouble(taps.data());
  convolver.Reset();
  std::vector<float> buffer = Noise(static_cast<size_t>(kFrames) * stride, 0.5f);
  for (auto _ : state) {
    convolver.Process(buffer.data(), buffer.data(), stride, kFrames);
    benchmark::ClobberMemory();
  }
  CountFrames(state);
}
BENCHMARK(BM_Convolver)->Arg(1)->Arg(2);

void BM_Dynamics(benchmark::State& state) {
  DynamicsProcessor processor;
  processor.Prepare(StageFormat{.sampleRate = 48000, .maxFrames = kFrames, .channels = 2});
  std::vector<float> input = Noise(2 * kFrames, 0.5f);
  std::vector<float> buffer(input.size());
  for (auto _ : state) {
    buffer = input;
    processor.Process(buffer.data(), 2, kFrames);
    benchmark::ClobberMemory();
  }
  CountFrames(state);
}
BENCHMARK(BM_Dynamics);

void BM_Crossfeed(benchmark::State& state) {
  CrossfeedProcessor processor;
  processor.Prepare(StageFormat{.sampleRate = 48000, .maxFrames = kFrames, .channels = 2});
  std::vector<float> input = Noise(2 * kFrames, 0.5f);
  std::vector<float> buffer(input.size());
  for (auto _ : state) {
    buffer = input;
    processor.Process(buffer.data(), 2, kFrames);
    benchmark::ClobberMemory();
  }
  CountFrames(state);
}
BENCHMARK(BM_Crossfeed);

}  // namespace

BENCHMARK_MAIN();
