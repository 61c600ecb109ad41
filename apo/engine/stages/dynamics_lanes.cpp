#include "apo/engine/stages/dynamics_lanes.h"

#include <emmintrin.h>

#include "apo/engine/stages/dynamics_processor.h"

namespace {

constexpr float kFloor = 1e-10f;   // envelope, peak and gain floor
constexpr float kClip = 0.99999f;  // output limit, just below full scale

// y = float(y + c * s) on both lanes, kept as the float and widened; y, s hold floats exactly.
// The product is formed apart from the sum: it is off the chain through y, and a fused form
// would put its longer latency on it.
struct Rounded {
  __m128d wide;
  __m128 narrow;
};
[[gnu::always_inline]] inline Rounded Step(__m128d y, __m128d product) {
  const __m128 narrow = _mm_cvtpd_ps(_mm_add_pd(y, product));
  return {_mm_cvtps_pd(narrow), narrow};
}

// One second-order section: y = c0*y1 + c1*y2 + c2*x + c3*x1 + c4*x2, summed in that order from
// +0 and rounded to float after every step, as the single-channel recurrence does.
[[gnu::always_inline]] inline Rounded Section(const __m128d* c, __m128d* h, __m128d x) {
  Rounded y = Step(_mm_setzero_pd(), _mm_mul_pd(c[0], h[0]));
  y = Step(y.wide, _mm_mul_pd(c[1], h[1]));
  y = Step(y.wide, _mm_mul_pd(c[2], x));
  y = Step(y.wide, _mm_mul_pd(c[3], h[2]));
  y = Step(y.wide, _mm_mul_pd(c[4], h[3]));
  h[3] = h[2];
  h[2] = x;
  h[1] = h[0];
  h[0] = y.wide;
  return y;
}

[[gnu::always_inline]] inline __m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

[[gnu::always_inline]] inline void StorePair(float* p, __m128d v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// A band's parameters as the loop uses them, read once per call: those that enter a double
// product already widened, so that nothing is widened again per frame.
struct BandConstants {
  float threshold;
  double attack, release, slope;
  float bandGain;
  __m128 makeupGain;
};

// The band's feedback compressor: the gain follows the envelope of the previous frame's peak.
// Returns the pair (as floats) times gain and make-up gain; the new peak is taken between the two
// products. The envelope and the gain are formed in double as ever; a product of two floats
// rounded to float once is the float product, so the gains are applied in single precision.
[[gnu::always_inline]] inline __m128 Compress(const BandConstants& p, float& envelope, float& peak, __m128 pair) {
  float t = peak - p.threshold;
  if (t < kFloor) t = kFloor;
  const float u = t - envelope;
  const double factor = u > 0.0f ? p.attack : p.release;
  envelope = static_cast<float>(static_cast<double>(envelope) + factor * u);
  float g = static_cast<float>(1.0 - p.slope * envelope);
  if (g < kFloor) g = kFloor;
  g = p.bandGain * g;
  const __m128 gained = _mm_mul_ps(_mm_set1_ps(g), pair);
  // The peak from the gained pair as stored.
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), gained);
  const float fa = _mm_cvtss_f32(magnitude);
  const float fb = _mm_cvtss_f32(_mm_shuffle_ps(magnitude, magnitude, 1));
  // The larger magnitude; a NaN on one side yields the other side, NaN only when both are.
  peak = (fa > fb || fb != fb) ? fa : fb;
  return _mm_mul_ps(p.makeupGain, gained);
}

// kBands below the band count runs only the first bands: the benchmarks' measure of the chain
// one band runs through (the bands are independent, so the stage at best costs one band's time).
template <int32_t kBands = kDynamicsBandCount>
[[gnu::always_inline]] inline void LanesBody(DynamicsLaneState& state, const float* const* coefficients,
                                             const DynamicsBandParams* bands, int32_t frames, ptrdiff_t stride,
                                             const float* in, float* out) {
  __m128d c[kDynamicsBandCount][kDynamicsSetSize];
  __m128d h[kDynamicsBandCount][2][4];
  BandConstants constants[kDynamicsBandCount];
  float envelope[kDynamicsBandCount], peak[kDynamicsBandCount];
  for (int32_t b = 0; b < kBands; ++b) {
    for (int32_t k = 0; k < kDynamicsSetSize; ++k) c[b][k] = _mm_set1_pd(coefficients[b][k]);
    for (int32_t s = 0; s < 2; ++s) {
      for (int32_t k = 0; k < 4; ++k) h[b][s][k] = LoadPair(state.history[b][s][k]);
    }
    const DynamicsBandParams& p = bands[b];
    constants[b] = {p.threshold, p.attack, p.release, p.slope, p.bandGain, _mm_set1_ps(p.makeupGain)};
    envelope[b] = state.detector[b][0];
    peak[b] = state.detector[b][1];
  }
  const __m128 clip = _mm_set1_ps(kClip);
  const __m128 negativeClip = _mm_set1_ps(-kClip);
  for (ptrdiff_t f = 0; f < frames; ++f) {
    const __m128d x = LoadPair(in + f * stride);
    __m128 band[kDynamicsBandCount];
    for (int32_t b = 0; b < kBands; ++b) {
      band[b] = Section(c[b] + 5, h[b][1], Section(c[b], h[b][0], x).wide).narrow;
    }
    for (int32_t b = 0; b < kBands; ++b) band[b] = Compress(constants[b], envelope[b], peak[b], band[b]);
    __m128 sum;
    if constexpr (kBands == kDynamicsBandCount) {
      sum = _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(_mm_cvtps_pd(band[2]), _mm_cvtps_pd(band[1])), _mm_cvtps_pd(band[0])));
    } else {
      sum = band[0];
    }
    // Limited with the bound as first operand, so that a NaN passes as the plain comparisons let it.
    const __m128 limited = _mm_max_ps(negativeClip, _mm_min_ps(clip, sum));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f * stride), _mm_castps_si128(limited));
  }
  for (int32_t b = 0; b < kBands; ++b) {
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
void OneBandBaseline(DynamicsLaneState& state, const float* const* coefficients, const DynamicsBandParams* bands,
                     int32_t frames, ptrdiff_t stride, const float* in, float* out) {
  LanesBody<1>(state, coefficients, bands, frames, stride, in, out);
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
[[gnu::target("avx512f,avx512vl")]] void OneBandAvx512(DynamicsLaneState& state, const float* const* coefficients,
                                                       const DynamicsBandParams* bands, int32_t frames,
                                                       ptrdiff_t stride, const float* in, float* out) {
  LanesBody<1>(state, coefficients, bands, frames, stride, in, out);
}
#endif

constexpr DynamicsLanesVariant kVariants[] = {
    {"sse2", LanesBaseline, OneBandBaseline},
#ifdef TARVOK_HAVE_AVX512_LANES
    {"avx512vl", LanesAvx512, OneBandAvx512},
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
