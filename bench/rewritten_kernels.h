// The convolver's overlap-add rewritten in single precision so that it gives the same bits as the
// convolver's own (see hot_loops_bench.cpp for the checks and the timings), shared by the
// benchmark programs that measure it alone and inside a whole convolver.
#pragma once

#include <cstdint>

namespace bench {

inline bool HasAvx2Fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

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
