#include "apo/dsp/convolver_kernels.h"

namespace {

// A product of two floats is exact in double, so contracting these into fused multiply-adds
// (as the AVX2/FMA and AVX-512 builds do; this file allows contraction) rounds exactly as the
// separate steps do. `out` may be `w` itself
// (the in-place product), so neither is declared restrict: each bin is read before it is written.
[[gnu::always_inline]] inline void MultiplyBody(float* out, const float* w, const float* __restrict h,
                                                int32_t n) {
  for (int32_t k = 0; k <= n; ++k) {
    const double wr = w[2 * k], wi = w[2 * k + 1];
    const double hr = h[2 * k], hi = h[2 * k + 1];
    out[2 * k] = static_cast<float>(hr * wr - hi * wi);
    out[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);
  }
}

// The transforms are unnormalised: scale by 1 / 2N while adding the previous block's tail, then
// add the feeder's block, all in one pass. Each element sees the same operations as when the
// feeder's sum was a second loop (out[i], tail[i] and fed[i] are read only for element i).
[[gnu::always_inline]] inline void OverlapAddBody(float* __restrict out, float* __restrict tail,
                                                  const float* __restrict fed, int32_t n) {
  const double s = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(2 * n)));
  if (fed != nullptr) {
    for (int32_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(s * out[i] + tail[i]);
      tail[i] = static_cast<float>(s * out[n + i]);
      out[i] = static_cast<float>(static_cast<double>(fed[i]) + v);
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      out[i] = static_cast<float>(s * out[i] + tail[i]);
      tail[i] = static_cast<float>(s * out[n + i]);
    }
  }
}

void MultiplyBaseline(float* __restrict w, const float* __restrict h, int32_t n) { MultiplyBody(w, w, h, n); }
void MultiplyIntoBaseline(float* __restrict out, const float* __restrict w, const float* __restrict h, int32_t n) {
  MultiplyBody(out, w, h, n);
}
void OverlapAddBaseline(float* __restrict out, float* __restrict tail, const float* __restrict fed, int32_t n) {
  OverlapAddBody(out, tail, fed, n);
}
constexpr ConvolverKernels kBaseline = {MultiplyBaseline, MultiplyIntoBaseline, OverlapAddBaseline};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TARVOK_HAVE_AVX2_KERNELS 1
[[gnu::target("avx2,fma")]] void MultiplyAvx2(float* __restrict w, const float* __restrict h, int32_t n) {
  MultiplyBody(w, w, h, n);
}
[[gnu::target("avx2,fma")]] void MultiplyIntoAvx2(float* __restrict out, const float* __restrict w,
                                                  const float* __restrict h, int32_t n) {
  MultiplyBody(out, w, h, n);
}
[[gnu::target("avx2,fma")]] void OverlapAddAvx2(float* __restrict out, float* __restrict tail,
                                                const float* __restrict fed, int32_t n) {
  OverlapAddBody(out, tail, fed, n);
}
constexpr ConvolverKernels kAvx2 = {MultiplyAvx2, MultiplyIntoAvx2, OverlapAddAvx2};

#if defined(__x86_64__)
#define TARVOK_HAVE_AVX512_KERNELS 1
// 512-bit vectors; AVX-512DQ gives the packed float/double conversions at that width.
[[gnu::target("avx512f,avx512dq,avx512vl,fma")]] void MultiplyAvx512(float* __restrict w, const float* __restrict h,
                                                                     int32_t n) {
  MultiplyBody(w, w, h, n);
}
[[gnu::target("avx512f,avx512dq,avx512vl,fma")]] void MultiplyIntoAvx512(float* __restrict out,
                                                                         const float* __restrict w,
                                                                         const float* __restrict h, int32_t n) {
  MultiplyBody(out, w, h, n);
}
[[gnu::target("avx512f,avx512dq,avx512vl,fma")]] void OverlapAddAvx512(float* __restrict out, float* __restrict tail,
                                                                       const float* __restrict fed, int32_t n) {
  OverlapAddBody(out, tail, fed, n);
}
constexpr ConvolverKernels kAvx512 = {MultiplyAvx512, MultiplyIntoAvx512, OverlapAddAvx512};
#endif
#endif

constexpr ConvolverKernelVariant kVariants[] = {
    {"baseline", &kBaseline},
#ifdef TARVOK_HAVE_AVX2_KERNELS
    {"avx2", &kAvx2},
#endif
#ifdef TARVOK_HAVE_AVX512_KERNELS
    {"avx512", &kAvx512},
#endif
};

bool Runs(const ConvolverKernels* kernels) {
  // Reads what the runtime learnt from cpuid at start-up; no system call.
#ifdef TARVOK_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  if (kernels == &kAvx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
#ifdef TARVOK_HAVE_AVX512_KERNELS
  if (kernels == &kAvx512) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }
#endif
  return kernels == &kBaseline;
}

}  // namespace

std::span<const ConvolverKernelVariant> ConvolverKernelVariants() {
  size_t n = 0;
  while (n < std::size(kVariants) && Runs(kVariants[n].kernels)) ++n;
  return {kVariants, n};
}

const ConvolverKernels& SelectConvolverKernels() { return *ConvolverKernelVariants().back().kernels; }
