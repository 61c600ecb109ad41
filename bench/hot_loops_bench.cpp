// The inner loops of the real-time path next to other forms that compute the same values bit for
// bit, so that a change can be judged by its measured gain. Where a form is the product's, the
// product's own code is called:
// - the convolver's per-bin product (apo/dsp/convolver_kernels.h): its baseline set against its
//   AVX2/FMA set, for the block sizes 64 to 512;
// - the convolver's scaling overlap-add and feeder sum: its baseline set against a rewrite in
//   single precision (bench/rewritten_kernels.h);
// - the 3D stage's recursive filter (apo/engine/iir_filter.h): its order-generic path called out
//   of line against its fixed-order paths inlined into the sample loop;
// - the six band filters of the automatic volume stage: the scalar form they had before the
//   stage ran its channels in lock step (bench/scalar_stages.h) against a rewrite with all six in
//   lock step. The product's own lock-step stage is timed whole by stage_lanes_bench.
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
#include "bench/scalar_stages.h"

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

// ---- Band filters of the automatic volume stage ----------------------------------------------

constexpr int kLanes = 6;  // low, mid, high band of the left and the right channel

struct BandsSequential {
  float c[3][10];
  float s[kLanes][10] = {};
  __attribute__((noinline)) void Run(const float* in, float* out, int frames) {
    for (int f = 0; f < frames; ++f) {
      for (int band = 0; band < 3; ++band) {
        out[f * kLanes + 2 * band] = ScalarBandFilter(in[2 * f], c[band], s[2 * band]);
        out[f * kLanes + 2 * band + 1] = ScalarBandFilter(in[2 * f + 1], c[band], s[2 * band + 1]);
      }
    }
  }
};

// The six filters in lock step: state and coefficients laid out lane by lane (8 lanes, two
// unused), every operation applied to all lanes at once, in the same order as the scalar form. Written
// with intrinsics: left to itself, GCC 12 at -O3 vectorised a plain-loop form of this into code
// whose results differ in the last place (the loop form matched at -O0), so the exact operations
// are spelled out.
struct BandsLockStep {
  alignas(32) float c[10][8] = {};
  alignas(32) float s[10][8] = {};

  // y = float(double(y) + double(c) * double(s)) on eight lanes, as two halves of four doubles.
  __attribute__((target("avx2"), always_inline)) static inline __m256 Accumulate(__m256 y, __m256 c, __m256 v) {
    const __m256d lo = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(y)),
                                     _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c)),
                                                   _mm256_cvtps_pd(_mm256_castps256_ps128(v))));
    const __m256d hi = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)),
                                     _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c, 1)),
                                                   _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))));
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
  }

  __attribute__((noinline, target("avx2"))) void Run(const float* in, float* out, int frames) {
    __m256 st[10], co[10];
    for (int k = 0; k < 10; ++k) {
      st[k] = _mm256_load_ps(s[k]);
      co[k] = _mm256_load_ps(c[k]);
    }
    for (int f = 0; f < frames; ++f) {
      const float l = in[2 * f], r = in[2 * f + 1];
      st[2] = _mm256_set_ps(0.0f, 0.0f, r, l, r, l, r, l);
      __m256 y = _mm256_setzero_ps();
      for (int k = 0; k < 5; ++k) y = Accumulate(y, co[k], st[k]);
      st[4] = st[3];
      st[3] = st[2];
      st[2] = st[1];
      st[1] = st[0];
      st[0] = y;
      st[7] = y;
      __m256 z = _mm256_setzero_ps();
      for (int k = 0; k < 5; ++k) z = Accumulate(z, co[5 + k], st[5 + k]);
      st[9] = st[8];
      st[8] = st[7];
      st[7] = st[6];
      st[6] = st[5];
      st[5] = z;
      // Lanes in the order of the sequential form: low L, low R, mid L, mid R, high L, high R.
      alignas(32) float lanes[8];
      _mm256_store_ps(lanes, z);
      std::memcpy(out + f * kLanes, lanes, kLanes * sizeof(float));
    }
    for (int k = 0; k < 10; ++k) _mm256_store_ps(s[k], st[k]);
  }
};

void BM_Bands(benchmark::State& state, bool lockStep) {
  if (lockStep && !HasAvx2()) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  constexpr int kFrames = 480;
  // Two stable sections per band: a numerator and feedback terms (negated, as the state keeps
  // outputs in s0, s1 and inputs in s2 to s4).
  const float sets[3][10] = {{0.6f, -0.2f, 0.01f, 0.02f, 0.01f, 0.5f, -0.1f, 0.02f, 0.04f, 0.02f},
                             {1.2f, -0.5f, 0.1f, 0.0f, -0.1f, 1.1f, -0.4f, 0.2f, 0.0f, -0.2f},
                             {0.3f, -0.1f, 0.5f, -1.0f, 0.5f, 0.2f, -0.05f, 0.4f, -0.8f, 0.4f}};
  BandsSequential seq;
  BandsLockStep lock;
  for (int band = 0; band < 3; ++band) {
    for (int k = 0; k < 10; ++k) {
      seq.c[band][k] = sets[band][k];
      lock.c[k][2 * band] = sets[band][k];
      lock.c[k][2 * band + 1] = sets[band][k];
    }
  }
  const std::vector<float> in = Random(2 * kFrames, 7);
  std::vector<float> a(kLanes * kFrames), b(kLanes * kFrames);
  for (int r = 0; r < 3; ++r) {
    seq.Run(in.data(), a.data(), kFrames);
    if (lockStep) lock.Run(in.data(), b.data(), kFrames);
  }
  if (lockStep && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
    state.SkipWithError("the lock-step band filters differ from the sequential ones");
    return;
  }
  FlushDenormals();
  for (auto _ : state) {
    if (lockStep) {
      lock.Run(in.data(), b.data(), kFrames);
    } else {
      seq.Run(in.data(), a.data(), kFrames);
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
BENCHMARK_CAPTURE(BM_Bands, sequential, false)->Name("hot/dynamics_bands/sequential");
BENCHMARK_CAPTURE(BM_Bands, lock_step, true)->Name("hot/dynamics_bands/lock_step_avx2");

BENCHMARK_MAIN();
