// The inner loops of the real-time path as they are written now, next to rewritten forms that
// compute the same values bit for bit, so that a change can be judged by its measured gain:
// - the convolver's per-bin product (double precision per value) for the block sizes 64 to 512;
// - the convolver's scaling overlap-add and feeder sum;
// - the order-generic recursive filter of the 3D stage against fixed-order inline forms;
// - the six band filters of the automatic volume stage, one after the other or in lock step.
// Each rewritten form is checked against the current one on random data before it is timed; a
// difference skips the benchmark with an error. AVX2 forms are chosen at run time and skipped on
// processors without AVX2 and FMA.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <immintrin.h>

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

// As the convolver computes it: each part from doubles of the single-precision values.
#define PRODUCT_BODY                                                        \
  for (int32_t k = 0; k <= n; ++k) {                                        \
    const double wr = w[2 * k], wi = w[2 * k + 1];                          \
    const double hr = h[2 * k], hi = h[2 * k + 1];                          \
    w[2 * k] = static_cast<float>(hr * wr - hi * wi);                       \
    w[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);                   \
  }

__attribute__((noinline)) void ProductBaseline(float* __restrict w, const float* __restrict h, int32_t n) {
  PRODUCT_BODY
}

// The rewritten form (bench/rewritten_kernels.h): the same source compiled for AVX2 and FMA.
__attribute__((noinline)) void ProductAvx2(float* __restrict w, const float* __restrict h, int32_t n) {
  bench::ProductInPlaceAvx2(w, h, n);
}

void BM_Product(benchmark::State& state, bool avx2) {
  const auto n = static_cast<int32_t>(state.range(0));
  if (avx2 && !HasAvx2()) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  const std::vector<float> w0 = Random(2 * (n + 1), 1), h = Random(2 * (n + 1), 2);
  std::vector<float> a = w0, b = w0;
  ProductBaseline(a.data(), h.data(), n);
  (avx2 ? ProductAvx2 : ProductBaseline)(b.data(), h.data(), n);
  if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
    state.SkipWithError("the rewritten product differs from the current one");
    return;
  }
  FlushDenormals();
  std::vector<float> w = w0;
  for (auto _ : state) {
    (avx2 ? ProductAvx2 : ProductBaseline)(w.data(), h.data(), n);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_bin"] = benchmark::Counter(static_cast<double>(state.iterations()) * (n + 1) * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Overlap-add and feeder sum --------------------------------------------------------------

// As now: scale, add the previous tail, keep the new tail, then add the feeder's block.
__attribute__((noinline)) void OverlapBaseline(float* __restrict out, float* __restrict tail,
                                               const float* __restrict fed, int32_t n) {
  const double s = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(2 * n)));
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(s * out[i] + tail[i]);
    tail[i] = static_cast<float>(s * out[n + i]);
  }
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(fed[i]) + out[i]);
}

// The rewritten form (bench/rewritten_kernels.h): one pass in single precision, AVX2.
__attribute__((noinline)) void OverlapFusedAvx2(float* __restrict out, float* __restrict tail,
                                                const float* __restrict fed, int32_t n) {
  bench::OverlapAvx2(out, tail, fed, n);
}

void BM_Overlap(benchmark::State& state, bool fused) {
  const auto n = static_cast<int32_t>(state.range(0));
  if (fused && !HasAvx2()) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  const std::vector<float> out0 = Random(2 * n, 3, 100.0f), tail0 = Random(n, 4), fed = Random(n, 5);
  std::vector<float> oa = out0, ta = tail0, ob = out0, tb = tail0;
  OverlapBaseline(oa.data(), ta.data(), fed.data(), n);
  (fused ? OverlapFusedAvx2 : OverlapBaseline)(ob.data(), tb.data(), fed.data(), n);
  if (std::memcmp(oa.data(), ob.data(), oa.size() * sizeof(float)) != 0 ||
      std::memcmp(ta.data(), tb.data(), ta.size() * sizeof(float)) != 0) {
    state.SkipWithError("the rewritten overlap-add differs from the current one");
    return;
  }
  FlushDenormals();
  std::vector<float> out = out0, tail = tail0;
  for (auto _ : state) {
    std::memcpy(out.data(), out0.data(), out.size() * sizeof(float));
    (fused ? OverlapFusedAvx2 : OverlapBaseline)(out.data(), tail.data(), fed.data(), n);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * n * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Recursive filter of the 3D stage ---------------------------------------------------------

// The current shape: order read at run time, called out of line once per sample.
struct GenericIir {
  int32_t order = 0;
  float b[11] = {}, a[11] = {}, x[11] = {}, y[11] = {};
  __attribute__((noinline)) float Process(float v) {
    for (int32_t k = order; k >= 1; --k) {
      x[k] = x[k - 1];
      y[k] = y[k - 1];
    }
    x[0] = v;
    y[0] = b[0] * x[0];
    for (int32_t k = 1; k <= order; ++k) {
      y[0] = static_cast<float>(static_cast<double>(y[0]) +
                                (static_cast<double>(b[k]) * x[k] - static_cast<double>(a[k]) * y[k]));
    }
    return y[0];
  }
};

// The same arithmetic with the order fixed at compile time and inlined into the sample loop.
template <int N>
struct FixedIir {
  float b[N + 1] = {}, a[N + 1] = {}, x[N + 1] = {}, y[N + 1] = {};
  inline float Process(float v) {
    for (int k = N; k >= 1; --k) {
      x[k] = x[k - 1];
      y[k] = y[k - 1];
    }
    x[0] = v;
    y[0] = b[0] * x[0];
    for (int k = 1; k <= N; ++k) {
      y[0] = static_cast<float>(static_cast<double>(y[0]) +
                                (static_cast<double>(b[k]) * x[k] - static_cast<double>(a[k]) * y[k]));
    }
    return y[0];
  }
};

// Coefficients of a stable first-order low-pass and second-order high-pass (made up here).
constexpr float kLowB[2] = {0.1f, 0.1f}, kLowA[2] = {1.0f, -0.8f};
constexpr float kHighB[3] = {0.9f, -1.8f, 0.9f}, kHighA[3] = {1.0f, -1.78f, 0.8f};

template <class Low, class High>
void Configure(Low& low, High& high) {
  std::copy(kLowB, kLowB + 2, low.b);
  std::copy(kLowA, kLowA + 2, low.a);
  std::copy(kHighB, kHighB + 3, high.b);
  std::copy(kHighA, kHighA + 3, high.a);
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
    gLow[c].order = 1;
    gHigh[c].order = 2;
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

// As now: two second-order sections in series, the five products of each summed in order.
inline float BandFilter(float x, const float* __restrict c, float* __restrict s) {
  s[2] = x;
  float y = 0.0f;
  for (int k = 0; k < 5; ++k) y = static_cast<float>(static_cast<double>(y) + static_cast<double>(c[k]) * s[k]);
  s[4] = s[3];
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = y;
  s[7] = y;
  float z = 0.0f;
  for (int k = 0; k < 5; ++k) z = static_cast<float>(static_cast<double>(z) + static_cast<double>(c[5 + k]) * s[5 + k]);
  s[9] = s[8];
  s[8] = s[7];
  s[7] = s[6];
  s[6] = s[5];
  s[5] = z;
  return z;
}

struct BandsSequential {
  float c[3][10];
  float s[kLanes][10] = {};
  __attribute__((noinline)) void Run(const float* in, float* out, int frames) {
    for (int f = 0; f < frames; ++f) {
      for (int band = 0; band < 3; ++band) {
        out[f * kLanes + 2 * band] = BandFilter(in[2 * f], c[band], s[2 * band]);
        out[f * kLanes + 2 * band + 1] = BandFilter(in[2 * f + 1], c[band], s[2 * band + 1]);
      }
    }
  }
};

// The six filters in lock step: state and coefficients laid out lane by lane (8 lanes, two
// unused), every operation applied to all lanes at once, in the same order as above. Written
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
