// Inner loops of the convolver rewritten for AVX2 so that they give the same bits as the
// convolver's own (see hot_loops_bench.cpp for the checks and the timings), shared by the
// benchmark programs that measure them alone and inside a whole convolver.
#pragma once

#include <cstdint>

namespace bench {

inline bool HasAvx2Fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// out[k] = w[k] * h[k] for bins 0..n, each part formed in double precision from the
// single-precision values and rounded to single precision, as the convolver does. A product of
// two floats is exact in double, so a fused multiply-add rounds exactly as the separate steps.
#define TARVOK_BENCH_PRODUCT_BODY(out)                              \
  for (int32_t k = 0; k <= n; ++k) {                                \
    const double wr = w[2 * k], wi = w[2 * k + 1];                  \
    const double hr = h[2 * k], hi = h[2 * k + 1];                  \
    out[2 * k] = static_cast<float>(hr * wr - hi * wi);             \
    out[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);         \
  }

// In place: w becomes w * h.
__attribute__((target("avx2,fma"))) inline void ProductInPlaceAvx2(float* __restrict w, const float* __restrict h,
                                                                   int32_t n) {
  TARVOK_BENCH_PRODUCT_BODY(w)
}
inline void ProductInPlacePlain(float* __restrict w, const float* __restrict h, int32_t n) {
  TARVOK_BENCH_PRODUCT_BODY(w)
}
// Into another spectrum.
__attribute__((target("avx2,fma"))) inline void ProductToAvx2(float* __restrict out, const float* __restrict w,
                                                              const float* __restrict h, int32_t n) {
  TARVOK_BENCH_PRODUCT_BODY(out)
}
inline void ProductToPlain(float* __restrict out, const float* __restrict w, const float* __restrict h, int32_t n) {
  TARVOK_BENCH_PRODUCT_BODY(out)
}

#undef TARVOK_BENCH_PRODUCT_BODY

// The scaling overlap-add and the feeder's sum in one pass, in single precision: s = 1/(2N) is a
// power of two, so s * x is exact, and a sum of two floats formed in double and rounded to float
// is the correctly rounded float sum. `fed` may be null (no feeder).
#define TARVOK_BENCH_OVERLAP_BODY                                                     \
  const float s = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(2 * n))); \
  if (fed != nullptr) {                                                               \
    for (int32_t i = 0; i < n; ++i) {                                                 \
      const float v = s * out[i] + tail[i];                                           \
      tail[i] = s * out[n + i];                                                       \
      out[i] = fed[i] + v;                                                            \
    }                                                                                 \
  } else {                                                                            \
    for (int32_t i = 0; i < n; ++i) {                                                 \
      const float v = s * out[i] + tail[i];                                           \
      tail[i] = s * out[n + i];                                                       \
      out[i] = v;                                                                     \
    }                                                                                 \
  }

__attribute__((target("avx2,fma"))) inline void OverlapAvx2(float* __restrict out, float* __restrict tail,
                                                            const float* __restrict fed, int32_t n) {
  TARVOK_BENCH_OVERLAP_BODY
}
inline void OverlapPlain(float* __restrict out, float* __restrict tail, const float* __restrict fed, int32_t n) {
  TARVOK_BENCH_OVERLAP_BODY
}

#undef TARVOK_BENCH_OVERLAP_BODY

}  // namespace bench
