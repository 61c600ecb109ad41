#include "apo/engine/dynamics_lanes.h"

#include <emmintrin.h>

#include "apo/engine/dynamics_processor.h"

namespace {

constexpr float kFloor = 1e-10f;   // envelope, peak and gain floor
constexpr float kClip = 0.99999f;  // output limit, just below full scale

// A double vector rounded to float and widened again: the lanes of a float stored and reloaded.
[[gnu::always_inline]] inline __m128d Round(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// y = float(y + c * s) on both lanes; y, s hold floats exactly.
[[gnu::always_inline]] inline __m128d Step(__m128d y, __m128d c, __m128d s) {
  return Round(_mm_add_pd(y, _mm_mul_pd(c, s)));
}

// One second-order section: y = c0*y1 + c1*y2 + c2*x + c3*x1 + c4*x2, summed in that order from
// +0 and rounded to float after every step, as the single-channel recurrence does.
[[gnu::always_inline]] inline __m128d Section(const __m128d* c, __m128d* h, __m128d x) {
  __m128d y = Step(_mm_setzero_pd(), c[0], h[0]);
  y = Step(y, c[1], h[1]);
  y = Step(y, c[2], x);
  y = Step(y, c[3], h[2]);
  y = Step(y, c[4], h[3]);
  h[3] = h[2];
  h[2] = x;
  h[1] = h[0];
  h[0] = y;
  return y;
}

[[gnu::always_inline]] inline __m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

[[gnu::always_inline]] inline void StorePair(float* p, __m128d v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// The band's feedback compressor: the gain follows the envelope of the previous frame's peak.
// Returns the pair times gain and make-up gain; the new peak is taken between the two products.
[[gnu::always_inline]] inline __m128d Compress(const DynamicsBandParams& p, float& envelope, float& peak,
                                               __m128d pair) {
  float t = peak - p.threshold;
  if (t < kFloor) t = kFloor;
  const float u = t - envelope;
  const float factor = u > 0.0f ? p.attack : p.release;
  envelope = static_cast<float>(static_cast<double>(envelope) + static_cast<double>(factor) * u);
  float g = static_cast<float>(1.0 - static_cast<double>(p.slope) * envelope);
  if (g < kFloor) g = kFloor;
  g = static_cast<float>(static_cast<double>(p.bandGain) * g);
  // The gained pair as floats: the peak is taken from them as stored, before any widening.
  const __m128 gained = _mm_cvtpd_ps(_mm_mul_pd(_mm_set1_pd(g), pair));
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), gained);
  const float fa = _mm_cvtss_f32(magnitude);
  const float fb = _mm_cvtss_f32(_mm_shuffle_ps(magnitude, magnitude, 1));
  // The larger magnitude; a NaN on one side yields the other side, NaN only when both are.
  peak = (fa > fb || fb != fb) ? fa : fb;
  return Round(_mm_mul_pd(_mm_set1_pd(p.makeupGain), _mm_cvtps_pd(gained)));
}

[[gnu::always_inline]] inline void LanesBody(DynamicsLaneState& state, const float* const* coefficients,
                                             const DynamicsBandParams* bands, int32_t frames, ptrdiff_t stride,
                                             const float* in, float* out) {
  __m128d c[kDynamicsBandCount][kDynamicsSetSize];
  __m128d h[kDynamicsBandCount][2][4];
  float envelope[kDynamicsBandCount], peak[kDynamicsBandCount];
  for (int32_t b = 0; b < kDynamicsBandCount; ++b) {
    for (int32_t k = 0; k < kDynamicsSetSize; ++k) c[b][k] = _mm_set1_pd(coefficients[b][k]);
    for (int32_t s = 0; s < 2; ++s) {
      for (int32_t k = 0; k < 4; ++k) h[b][s][k] = LoadPair(state.history[b][s][k]);
    }
    envelope[b] = state.detector[b][0];
    peak[b] = state.detector[b][1];
  }
  const __m128 clip = _mm_set1_ps(kClip);
  const __m128 negativeClip = _mm_set1_ps(-kClip);
  for (ptrdiff_t f = 0; f < frames; ++f) {
    const __m128d x = LoadPair(in + f * stride);
    __m128d band[kDynamicsBandCount];
    for (int32_t b = 0; b < kDynamicsBandCount; ++b) {
      band[b] = Section(c[b] + 5, h[b][1], Section(c[b], h[b][0], x));
    }
    for (int32_t b = 0; b < kDynamicsBandCount; ++b) band[b] = Compress(bands[b], envelope[b], peak[b], band[b]);
    const __m128 sum = _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(band[2], band[1]), band[0]));
    // Limited with the bound as first operand, so that a NaN passes as the plain comparisons let it.
    const __m128 limited = _mm_max_ps(negativeClip, _mm_min_ps(clip, sum));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f * stride), _mm_castps_si128(limited));
  }
  for (int32_t b = 0; b < kDynamicsBandCount; ++b) {
    for (int32_t s = 0; s < 2; ++s) {
      for (int32_t k = 0; k < 4; ++k) StorePair(state.history[b][s][k], h[b][s][k]);
    }
    state.detector[b][0] = envelope[b];
    state.detector[b][1] = peak[b];
  }
}

void LanesBaseline(DynamicsLaneState& state, const float* const* coefficients, const DynamicsBandParams* bands,
                   int32_t frames, ptrdiff_t stride, const float* in, float* out) {
  LanesBody(state, coefficients, bands, frames, stride, in, out);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define TARVOK_HAVE_AVX512_LANES 1
// Same instructions in their EVEX forms: 32 vector registers keep the coefficients and the
// histories out of memory, and broadcasts fold into the products.
[[gnu::target("avx512f,avx512vl")]] void LanesAvx512(DynamicsLaneState& state, const float* const* coefficients,
                                                     const DynamicsBandParams* bands, int32_t frames,
                                                     ptrdiff_t stride, const float* in, float* out) {
  LanesBody(state, coefficients, bands, frames, stride, in, out);
}
#endif

constexpr DynamicsLanesVariant kVariants[] = {
    {"sse2", LanesBaseline},
#ifdef TARVOK_HAVE_AVX512_LANES
    {"avx512vl", LanesAvx512},
#endif
};

bool Runs(const DynamicsLanesVariant& variant) {
#ifdef TARVOK_HAVE_AVX512_LANES
  if (variant.process == LanesAvx512) {
    // Reads what the runtime learnt from cpuid at start-up; no system call.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
#endif
  return variant.process == LanesBaseline;
}

}  // namespace

std::span<const DynamicsLanesVariant> DynamicsLanesVariants() {
  size_t n = 0;
  while (n < std::size(kVariants) && Runs(kVariants[n])) ++n;
  return {kVariants, n};
}

DynamicsLanesFunction SelectDynamicsLanes() { return DynamicsLanesVariants().back().process; }
