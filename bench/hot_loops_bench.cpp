// The inner loops of the real-time path next to other forms that compute the same values bit for
// bit, so that a change can be judged by its measured gain. Where a form is the product's, the
// product's own code is called:
// - the convolver's per-bin product (apo/dsp/convolver_kernels.h): the set the convolver chooses
//   on this processor (SelectConvolverKernels: AVX-512 where it runs) against its baseline set,
//   for the block sizes 64 to 512;
// - the convolver's scaling overlap-add and feeder sum: the chosen set against a rewrite in
//   single precision (bench/rewritten_kernels.h);
// - the 3D stage's recursive filters: the stage's lock-step form (both channels in the lanes of
//   one vector, apo/engine/stages/cross_path_filters.h) against the single-channel fixed-order
//   form it replaced (apo/engine/stages/iir_filter.h), one channel after the other.
// The automatic volume stage's lock-step band filters are timed with the stage, in
// stage_lanes_bench.
// Each pair is checked on random data before it is timed; a difference skips the benchmark with
// an error. AVX2 forms are chosen at run time and skipped on processors without AVX2 and FMA.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include "apo/dsp/convolver_kernels.h"
#include "apo/engine/stages/cross_path_filters.h"
#include "apo/engine/stages/iir_filter.h"
#include "bench/rewritten_kernels.h"

namespace {

bool HasAvx2() { return bench::HasAvx2Fma(); }

// The real-time thread runs with denormals flushed; so do these loops.
void FlushDenormals() { _mm_setcsr(_mm_getcsr() | 0x8040); }

std::vector<float> Random(size_t n, unsigned seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// ---- Per-bin product --------------------------------------------------------------------------

// The convolver's kernel set of that name, or null where this processor does not run it.
const ConvolverKernels* KernelSet(const char* name) {
  for (const ConvolverKernelVariant& variant : ConvolverKernelVariants()) {
    if (std::strcmp(variant.name, name) == 0) return variant.kernels;
  }
  return nullptr;
}

const ConvolverKernels& Baseline() { return *KernelSet("baseline"); }

// `chosen`: the set the convolver runs here; else the baseline set.
void BM_Product(benchmark::State& state, bool chosen) {
  const auto n = static_cast<int32_t>(state.range(0));
  const ConvolverKernels* kernels = chosen ? &SelectConvolverKernels() : &Baseline();
  const auto multiply = kernels->multiply;
  const std::vector<float> w0 = Random(2 * (n + 1), 1), h = Random(2 * (n + 1), 2);
  std::vector<float> a = w0, b = w0;
  Baseline().multiply(a.data(), h.data(), n);
  multiply(b.data(), h.data(), n);
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
    state.SkipWithError("the chosen set's product differs from the baseline one");
    return;
  }
  FlushDenormals();
  std::vector<float> w = w0;
  for (auto _ : state) {
    multiply(w.data(), h.data(), n);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_bin"] = benchmark::Counter(static_cast<double>(state.iterations()) * (n + 1) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Overlap-add and feeder sum --------------------------------------------------------------

// `fused`: the single-precision rewrite; else the chosen set's overlap-add.
void BM_Overlap(benchmark::State& state, bool fused) {
  const auto n = static_cast<int32_t>(state.range(0));
  if (fused && !HasAvx2()) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  const std::vector<float> out0 = Random(2 * n, 3, 100.0f), tail0 = Random(n, 4), fed = Random(n, 5);
  const auto overlap = fused ? bench::OverlapAvx2 : SelectConvolverKernels().overlapAdd;
  std::vector<float> oa = out0, ta = tail0, ob = out0, tb = tail0;
  Baseline().overlapAdd(oa.data(), ta.data(), fed.data(), n);
  overlap(ob.data(), tb.data(), fed.data(), n);
  if (std::memcmp(oa.data(), ob.data(), oa.size() * sizeof(float)) != 0 ||
      std::memcmp(ta.data(), tb.data(), ta.size() * sizeof(float)) != 0) {
    state.SkipWithError("the rewritten overlap-add differs from the current one");
    return;
  }
  FlushDenormals();
  std::vector<float> out = out0, tail = tail0;
  for (auto _ : state) {
    std::memcpy(out.data(), out0.data(), out.size() * sizeof(float));
    overlap(out.data(), tail.data(), fed.data(), n);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Recursive filters of the 3D stage --------------------------------------------------------

// The stage's own form: both channels' high-pass and low-pass in the lanes of one vector
// (apo/engine/stages/cross_path_filters.h), as CrossfeedProcessor runs them.
struct LockStep {
  CrossPathFilters filters;
  void Run(const float* in, float* out, int frames) {
    CrossPathFilters::Running r = filters.Begin();
    for (int f = 0; f < frames; ++f) {
      const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 2 * f))));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * f), _mm_castps_si128(_mm_cvtpd_ps(r.Process(x))));
    }
    filters.Store(r);
  }
};

// The single-channel direct form it replaced: per channel a fixed-order high-pass then low-pass
// (apo/engine/stages/iir_filter.h), inlined into the sample loop.
struct OneAfterTheOther {
  IirFilter low[2], high[2];
  void Run(const float* in, float* out, int frames) {
    for (int f = 0; f < frames; ++f) {
      out[2 * f] = low[0].ProcessOrder<1>(high[0].ProcessOrder<2>(in[2 * f]));
      out[2 * f + 1] = low[1].ProcessOrder<1>(high[1].ProcessOrder<2>(in[2 * f + 1]));
    }
  }
};

// Coefficients of a stable first-order low-pass and second-order high-pass (made up here).
constexpr CrossfeedFilterSet kSet = {48000, {0.1f, 0.1f}, {1.0f, -0.8f}, {0.9f, -1.8f, 0.9f}, {1.0f, -1.78f, 0.8f}};

void BM_CrossPaths(benchmark::State& state, bool lockStep) {
  constexpr int kFrames = 480;
  const std::vector<float> in = Random(2 * kFrames, 6);
  std::vector<float> outA(in.size()), outB(in.size());
  LockStep lanes;
  lanes.filters.Load(kSet);
  OneAfterTheOther plain;
  for (int c = 0; c < 2; ++c) {
    plain.high[c].SetCoefficients(2, kSet.highPassB, kSet.highPassA);
    plain.low[c].SetCoefficients(1, kSet.lowPassB, kSet.lowPassA);
  }
  for (int r = 0; r < 3; ++r) {
    lanes.Run(in.data(), outA.data(), kFrames);
    plain.Run(in.data(), outB.data(), kFrames);
  }
  if (std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)) != 0) {
    state.SkipWithError("the lock-step filters differ from the single-channel ones");
    return;
  }
  FlushDenormals();
  for (auto _ : state) {
    if (lockStep) {
      lanes.Run(in.data(), outA.data(), kFrames);
    } else {
      plain.Run(in.data(), outB.data(), kFrames);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Product, chosen, true)->Name("hot/product/chosen")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_Product, baseline, false)->Name("hot/product/baseline")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_Overlap, chosen, false)->Name("hot/overlap/chosen")->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_Overlap, fused, true)->Name("hot/overlap/fused_avx2")->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_CrossPaths, lock_step, true)->Name("hot/crossfeed/lock_step");
BENCHMARK_CAPTURE(BM_CrossPaths, one_after_the_other, false)->Name("hot/crossfeed/one_after_the_other");

int main(int argc, char** argv) {
  for (const ConvolverKernelVariant& variant : ConvolverKernelVariants()) {
    if (variant.kernels == &SelectConvolverKernels()) benchmark::AddCustomContext("chosen_kernel_set", variant.name);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
