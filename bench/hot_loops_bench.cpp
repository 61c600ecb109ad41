// The inner loops of the real-time path next to other forms that compute the same values bit for
// bit, so that a change can be judged by its measured gain. Where a form is the product's, the
// product's own code is called:
// - the convolver's per-bin product (apo/dsp/convolver_kernels.h): its baseline set against its
//   AVX2/FMA set, for the block sizes 64 to 512;
// - the convolver's scaling overlap-add and feeder sum: its baseline set against a rewrite in
//   single precision (bench/rewritten_kernels.h);
// - the 3D stage's recursive filter (apo/engine/iir_filter.h): its order-generic path called out
//   of line against its fixed-order paths inlined into the sample loop.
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
#include "apo/engine/iir_filter.h"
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

void BM_Product(benchmark::State& state, bool avx2) {
  const auto n = static_cast<int32_t>(state.range(0));
  const ConvolverKernels* kernels = avx2 ? KernelSet("avx2") : &Baseline();
  if (kernels == nullptr) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  const auto multiply = kernels->multiply;
  const std::vector<float> w0 = Random(2 * (n + 1), 1), h = Random(2 * (n + 1), 2);
  std::vector<float> a = w0, b = w0;
  Baseline().multiply(a.data(), h.data(), n);
  multiply(b.data(), h.data(), n);
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
    state.SkipWithError("the AVX2 product differs from the baseline one");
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

void BM_Overlap(benchmark::State& state, bool fused) {
  const auto n = static_cast<int32_t>(state.range(0));
  if (fused && !HasAvx2()) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  const std::vector<float> out0 = Random(2 * n, 3, 100.0f), tail0 = Random(n, 4), fed = Random(n, 5);
  const auto overlap = fused ? bench::OverlapAvx2 : Baseline().overlapAdd;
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

// ---- Recursive filter of the 3D stage ---------------------------------------------------------

// The filter's order-generic path (the order read at run time), called out of line once per
// sample.
struct GenericIir {
  IirFilter filter;
  __attribute__((noinline)) float Process(float v) { return filter.ProcessOrder<IirFilter::kMaxOrder + 1>(v); }
};

// Its fixed-order path, inlined into the sample loop.
template <int N>
struct FixedIir {
  IirFilter filter;
  inline float Process(float v) { return filter.ProcessOrder<N>(v); }
};

// Coefficients of a stable first-order low-pass and second-order high-pass (made up here).
constexpr float kLowB[2] = {0.1f, 0.1f}, kLowA[2] = {1.0f, -0.8f};
constexpr float kHighB[3] = {0.9f, -1.8f, 0.9f}, kHighA[3] = {1.0f, -1.78f, 0.8f};

template <class Low, class High>
void Configure(Low& low, High& high) {
  low.filter.SetCoefficients(1, kLowB, kLowA);
  high.filter.SetCoefficients(2, kHighB, kHighA);
}

// Per frame, as the crossfeed runs them: high-pass then low-pass, on both sides.
template <class Low, class High>
void RunCrossPaths(Low (&low)[2], High (&high)[2], const float* in, float* out, int frames) {
  for (int f = 0; f < frames; ++f) {
    out[2 * f] = low[0].Process(high[0].Process(in[2 * f]));
    out[2 * f + 1] = low[1].Process(high[1].Process(in[2 * f + 1]));
  }
}

void BM_Iir(benchmark::State& state, bool fixed) {
  constexpr int kFrames = 480;
  const std::vector<float> in = Random(2 * kFrames, 6);
  std::vector<float> outA(in.size()), outB(in.size());
  GenericIir gLow[2], gHigh[2];
  FixedIir<1> fLow[2];
  FixedIir<2> fHigh[2];
  for (int c = 0; c < 2; ++c) {
    Configure(gLow[c], gHigh[c]);
    Configure(fLow[c], fHigh[c]);
  }
  for (int r = 0; r < 3; ++r) {
    RunCrossPaths(gLow, gHigh, in.data(), outA.data(), kFrames);
    RunCrossPaths(fLow, fHigh, in.data(), outB.data(), kFrames);
  }
  if (std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)) != 0) {
    state.SkipWithError("the fixed-order filter differs from the generic one");
    return;
  }
  FlushDenormals();
  for (auto _ : state) {
    if (fixed) {
      RunCrossPaths(fLow, fHigh, in.data(), outB.data(), kFrames);
    } else {
      RunCrossPaths(gLow, gHigh, in.data(), outA.data(), kFrames);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Product, current, false)->Name("hot/product/current")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_Product, avx2, true)->Name("hot/product/avx2")->Arg(64)->Arg(128)->Arg(256)->Arg(512);
BENCHMARK_CAPTURE(BM_Overlap, current, false)->Name("hot/overlap/current")->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_Overlap, fused, true)->Name("hot/overlap/fused_avx2")->Arg(64)->Arg(512);
BENCHMARK_CAPTURE(BM_Iir, generic, false)->Name("hot/crossfeed_iir/generic_out_of_line");
BENCHMARK_CAPTURE(BM_Iir, fixed, true)->Name("hot/crossfeed_iir/fixed_order_inline");

BENCHMARK_MAIN();
