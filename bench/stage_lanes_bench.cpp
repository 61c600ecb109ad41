// The automatic volume and 3D stages, and each variant of the automatic volume lanes that this
// processor runs, on 480-frame calls of stereo noise at 48000 frames per second; every lane
// variant and the stage are compared bit for bit with the baseline lanes before they are timed.
// Also each variant of the convolver's per-bin product and overlap-add kernels that this
// processor runs, at the partition sizes of the engine's layout, checked against the baseline set
// before timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "apo/dsp/convolver_kernels.h"
#include "apo/engine/stages/crossfeed_processor.h"
#include "apo/engine/stages/dynamics_coefficients.h"
#include "apo/engine/stages/dynamics_lanes.h"
#include "apo/engine/stages/dynamics_processor.h"

namespace {

constexpr int32_t kFrames = 480;  // 10 ms at 48000
constexpr int32_t kCheckCalls = 200;

std::vector<float> Noise(size_t count, float level, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-level, level);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

void CountFrames(benchmark::State& state) {
  state.counters["per_frame"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs `reference` and `candidate` over the same calls of loud and quiet noise; false at the
// first differing bit.
template <class A, class B>
bool SameBits(A&& reference, B&& candidate) {
  for (int32_t call = 0; call < kCheckCalls; ++call) {
    std::vector<float> a = Noise(2 * kFrames, call % 4 == 0 ? 2.0f : 0.3f, static_cast<unsigned>(call));
    std::vector<float> b = a;
    reference(a.data());
    candidate(b.data());
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) return false;
  }
  return true;
}

// Calls of different noise, one after the other: a signal that repeated every call would let the
// branch predictor learn a stage's data-dependent branches, which programme material does not.
constexpr int32_t kDistinctCalls = 64;

template <class Stage>
void Time(benchmark::State& state, Stage&& stage) {
  const std::vector<float> input = Noise(2 * static_cast<size_t>(kFrames) * kDistinctCalls, 0.5f, 99);
  std::vector<float> buffer(2 * kFrames);
  int32_t call = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), input.data() + static_cast<size_t>(call) * buffer.size(), buffer.size() * sizeof(float));
    call = (call + 1) % kDistinctCalls;
    stage(buffer.data());
    benchmark::ClobberMemory();
  }
  CountFrames(state);
}

// The baseline lanes at 48000 frames per second from a fresh state, as the stage starts them:
// the reference every other variant and the stage must reproduce.
class BaselineLanes {
 public:
  explicit BaselineLanes(const DynamicsParams& stageParams) : params(stageParams) {
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(48000, band);
    for (auto& detector : state.detector) detector[0] = detector[1] = 1e-10f;
  }
  void operator()(float* x) {
    DynamicsLanesVariants().front().process(state, coefficients, params.bands, kFrames, 2, x, x);
  }

 private:
  const DynamicsParams& params;
  const float* coefficients[kDynamicsBandCount];
  DynamicsLaneState state{};
};

// One lane variant as the stage calls it, after a check against the baseline variant.
void BM_AutoVolumeLanes(benchmark::State& state, DynamicsLanesFunction lanes) {
  const DynamicsParams params = DynamicsProcessor().Params();  // prepared for 48000
  const float* coefficients[kDynamicsBandCount];
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(48000, band);
  DynamicsLaneState lane{};
  for (auto& detector : lane.detector) detector[0] = detector[1] = 1e-10f;
  if (lanes != DynamicsLanesVariants().front().process &&
      !SameBits(BaselineLanes(params), [&](float* x) { lanes(lane, coefficients, params.bands, kFrames, 2, x, x); })) {
    state.SkipWithError("lane variant output differs from the baseline lanes");
    return;
  }
  Time(state, [&](float* x) { lanes(lane, coefficients, params.bands, kFrames, 2, x, x); });
}

// The stage's limit under its own arithmetic: the low band's chain alone (two sections and its
// compressor), in the variant the stage chose. The three bands are independent, so with every
// band's work overlapped the stage would cost one band's time.
void BM_AutoVolumeLimit(benchmark::State& state) {
  const DynamicsParams params = DynamicsProcessor().Params();
  const float* coefficients[kDynamicsBandCount];
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(48000, band);
  DynamicsLaneState lane{};
  for (auto& detector : lane.detector) detector[0] = detector[1] = 1e-10f;
  const DynamicsLanesFunction oneBand = DynamicsLanesVariants().back().oneBand;
  Time(state, [&](float* x) { oneBand(lane, coefficients, params.bands, kFrames, 2, x, x); });
}

// The stage itself, with the variant it chose.
void BM_AutoVolumeStage(benchmark::State& state) {
  DynamicsProcessor processor;
  processor.Prepare(StageFormat{.sampleRate = 48000, .maxFrames = kFrames, .channels = 2});
  const DynamicsParams& params = processor.Params();
  if (!SameBits(BaselineLanes(params), [&](float* x) { processor.Process(x, 2, kFrames); })) {
    state.SkipWithError("stage output differs from the baseline lanes");
    return;
  }
  Time(state, [&](float* x) { processor.Process(x, 2, kFrames); });
}

void BM_ThreeDStage(benchmark::State& state) {
  CrossfeedProcessor processor;
  processor.Prepare(StageFormat{.sampleRate = 48000, .maxFrames = kFrames, .channels = 2});
  Time(state, [&](float* x) { processor.Process(x, 2, kFrames); });
}

// One kernel set's in-place product and overlap-add with feeder on one partition of n bins.
void BM_Kernels(benchmark::State& state, const ConvolverKernels* kernels, bool product) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const ConvolverKernels& baseline = *ConvolverKernelVariants().front().kernels;
  const std::vector<float> w = Noise(2 * (static_cast<size_t>(n) + 1), 1.0f, 5), h = Noise(w.size(), 1.0f, 6);
  const std::vector<float> block = Noise(2 * static_cast<size_t>(n), 1.0f, 7), tail = Noise(n, 1.0f, 8);
  const std::vector<float> fed = Noise(n, 1.0f, 9);
  {
    std::vector<float> a = w, b = w, outA = block, outB = block, tailA = tail, tailB = tail;
    baseline.multiply(a.data(), h.data(), n);
    kernels->multiply(b.data(), h.data(), n);
    baseline.overlapAdd(outA.data(), tailA.data(), fed.data(), n);
    kernels->overlapAdd(outB.data(), tailB.data(), fed.data(), n);
    if (a != b || outA != outB || tailA != tailB) {
      state.SkipWithError("kernel output differs from the baseline set");
      return;
    }
  }
  std::vector<float> work = product ? w : block, tailWork = tail;
  for (auto _ : state) {
    if (product) {
      kernels->multiplyInto(work.data(), w.data(), h.data(), n);
    } else {
      std::memcpy(work.data(), block.data(), block.size() * sizeof(float));
      kernels->overlapAdd(work.data(), tailWork.data(), fed.data(), n);
    }
    benchmark::ClobberMemory();
  }
  state.counters[product ? "ns_per_bin" : "ns_per_sample"] = benchmark::Counter(
      product ? n + 1 : n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  for (const DynamicsLanesVariant& variant : DynamicsLanesVariants()) {
    benchmark::RegisterBenchmark(("stage/autovolume/lanes_" + std::string(variant.name)).c_str(), BM_AutoVolumeLanes,
                                 variant.process);
  }
  benchmark::RegisterBenchmark("stage/autovolume/stage", BM_AutoVolumeStage);
  benchmark::RegisterBenchmark("stage/autovolume/limit_one_band", BM_AutoVolumeLimit);
  benchmark::RegisterBenchmark("stage/3d/stage", BM_ThreeDStage);
  for (const ConvolverKernelVariant& variant : ConvolverKernelVariants()) {
    for (const bool product : {true, false}) {
      const std::string name = std::string("kernel/") + (product ? "product/" : "overlap_add/") + variant.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Kernels, variant.kernels, product)->Arg(64)->Arg(128)->Arg(256)->Arg(512);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
