#include "apo/engine/stages/dynamics_lanes.h"

#include <immintrin.h>

#include "apo/engine/stages/dynamics_processor.h"

namespace {

constexpr float kFloor = 1e-10f;   // envelope, peak and gain floor
constexpr float kClip = 0.99999f;  // output limit, just below full scale

// y = float(y + c * s) on both lanes, kept as the float and widened; y, s hold floats exactly, so
// the product is exact and a fused multiply-add (which the build allows here) rounds the same.
struct Rounded {
  __m128d wide;
  __m128 narrow;
};
[[gnu::always_inline]] inline Rounded Step(__m128d y, __m128d product) {
  const __m128 narrow = _mm_cvtpd_ps(_mm_add_pd(y, product));
  return {_mm_cvtps_pd(narrow), narrow};
}

[[gnu::always_inline]] inline __m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

[[gnu::always_inline]] inline void StorePair(float* p, __m128d v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// The first kBands band filters on [left, right], coefficients and histories held in vectors for
// the length of a call. Each band's filter is two second-order sections, each y = c0*y1 + c1*y2 +
// c2*x + c3*x1 + c4*x2 summed in that order from +0 and rounded to float after every step, as the
// single-channel recurrence does. Every band's first section reads the same input history, and a
// second section's input history is its first section's output history, so those are held once
// (the state keeps every copy, all equal, as the single-channel form does).
template <int32_t kBands>
struct BandFilters {
  __m128d c[kBands][kDynamicsSetSize];
  __m128d x1, x2;                   // the input's history
  __m128d y1[kBands], y2[kBands];   // each first section's output history
  __m128d z1[kBands], z2[kBands];   // each second section's

  [[gnu::always_inline]] inline void Load(const DynamicsLaneState& state, const float* const* coefficients) {
    x1 = LoadPair(state.history[0][0][2]);
    x2 = LoadPair(state.history[0][0][3]);
    for (int32_t b = 0; b < kBands; ++b) {
      for (int32_t k = 0; k < kDynamicsSetSize; ++k) c[b][k] = _mm_set1_pd(coefficients[b][k]);
      y1[b] = LoadPair(state.history[b][0][0]);
      y2[b] = LoadPair(state.history[b][0][1]);
      z1[b] = LoadPair(state.history[b][1][0]);
      z2[b] = LoadPair(state.history[b][1][1]);
    }
  }
  // Each band's output pair for the input pair x.
  [[gnu::always_inline]] inline void Run(__m128d x, __m128* band) {
    for (int32_t b = 0; b < kBands; ++b) {
      const __m128d* k = c[b];
      Rounded y = Step(_mm_setzero_pd(), _mm_mul_pd(k[0], y1[b]));
      y = Step(y.wide, _mm_mul_pd(k[1], y2[b]));
      y = Step(y.wide, _mm_mul_pd(k[2], x));
      y = Step(y.wide, _mm_mul_pd(k[3], x1));
      y = Step(y.wide, _mm_mul_pd(k[4], x2));
      Rounded z = Step(_mm_setzero_pd(), _mm_mul_pd(k[5], z1[b]));
      z = Step(z.wide, _mm_mul_pd(k[6], z2[b]));
      z = Step(z.wide, _mm_mul_pd(k[7], y.wide));
      z = Step(z.wide, _mm_mul_pd(k[8], y1[b]));
      z = Step(z.wide, _mm_mul_pd(k[9], y2[b]));
      y2[b] = y1[b];
      y1[b] = y.wide;
      z2[b] = z1[b];
      z1[b] = z.wide;
      band[b] = z.narrow;
    }
    x2 = x1;
    x1 = x;
  }
  [[gnu::always_inline]] inline void Store(DynamicsLaneState& state) const {
    for (int32_t b = 0; b < kBands; ++b) {
      StorePair(state.history[b][0][0], y1[b]);
      StorePair(state.history[b][0][1], y2[b]);
      StorePair(state.history[b][0][2], x1);
      StorePair(state.history[b][0][3], x2);
      StorePair(state.history[b][1][0], z1[b]);
      StorePair(state.history[b][1][1], z2[b]);
      StorePair(state.history[b][1][2], y1[b]);
      StorePair(state.history[b][1][3], y2[b]);
    }
  }
};

// The bands' outputs summed high to low in double, rounded once, limited with the bound as first
// operand (so that a NaN passes as the plain comparisons let it), stored as the frame's pair.
[[gnu::always_inline]] inline void StoreFrame(float* out, __m128d low, __m128d mid, __m128d high) {
  const __m128 sum = _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(high, mid), low));
  const __m128 limited = _mm_max_ps(_mm_set1_ps(-kClip), _mm_min_ps(_mm_set1_ps(kClip), sum));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(limited));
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
  BandFilters<kBands> filters;
  filters.Load(state, coefficients);
  BandConstants constants[kBands];
  float envelope[kBands], peak[kBands];
  for (int32_t b = 0; b < kBands; ++b) {
    const DynamicsBandParams& p = bands[b];
    constants[b] = {p.threshold, p.attack, p.release, p.slope, p.bandGain, _mm_set1_ps(p.makeupGain)};
    envelope[b] = state.detector[b][0];
    peak[b] = state.detector[b][1];
  }
#pragma GCC unroll 2
  for (ptrdiff_t f = 0; f < frames; ++f) {
    __m128 band[kBands];
    filters.Run(LoadPair(in + f * stride), band);
    for (int32_t b = 0; b < kBands; ++b) band[b] = Compress(constants[b], envelope[b], peak[b], band[b]);
    if constexpr (kBands == kDynamicsBandCount) {
      StoreFrame(out + f * stride, _mm_cvtps_pd(band[0]), _mm_cvtps_pd(band[1]), _mm_cvtps_pd(band[2]));
    } else {
      const __m128 limited = _mm_max_ps(_mm_set1_ps(-kClip), _mm_min_ps(_mm_set1_ps(kClip), band[0]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + f * stride), _mm_castps_si128(limited));
    }
  }
  filters.Store(state);
  for (int32_t b = 0; b < kBands; ++b) {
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
#define TARVOK_HAVE_WIDE_LANES 1

// The three compressors side by side, band b in lane b (lane 3 repeats the high band and is
// never stored): floats in one vector, the double steps in one of twice the width. Each lane runs
// Compress's operations on the same operands in the same order, with the two selections made by
// mask instead of by branch; one instruction then serves three bands, and a branch that the
// signal makes unpredictable no longer empties the pipeline three times a frame.
struct PackedCompressors {
  __m128 threshold, bandGain, makeupGain;
  __m256d attack, release, slope;
  __m128 envelope, peak;
};

[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m128 BandLanes(const DynamicsBandParams* bands,
                                                                         float DynamicsBandParams::*field) {
  return _mm_setr_ps(bands[0].*field, bands[1].*field, bands[2].*field, bands[2].*field);
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline PackedCompressors LoadCompressors(
    const DynamicsLaneState& state, const DynamicsBandParams* bands) {
  PackedCompressors p;
  p.threshold = BandLanes(bands, &DynamicsBandParams::threshold);
  p.bandGain = BandLanes(bands, &DynamicsBandParams::bandGain);
  p.makeupGain = BandLanes(bands, &DynamicsBandParams::makeupGain);
  p.attack = _mm256_cvtps_pd(BandLanes(bands, &DynamicsBandParams::attack));
  p.release = _mm256_cvtps_pd(BandLanes(bands, &DynamicsBandParams::release));
  p.slope = _mm256_cvtps_pd(BandLanes(bands, &DynamicsBandParams::slope));
  p.envelope = _mm_setr_ps(state.detector[0][0], state.detector[1][0], state.detector[2][0], state.detector[2][0]);
  p.peak = _mm_setr_ps(state.detector[0][1], state.detector[1][1], state.detector[2][1], state.detector[2][1]);
  return p;
}

// One frame: the bands' pairs in, the bands' compressed pairs widened out.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void Compress(PackedCompressors& p, const __m128* band,
                                                                     __m128d* result) {
  // [low, mid, high, high] of each channel.
  const __m128 lowMid = _mm_unpacklo_ps(band[0], band[1]);
  const __m128 left = _mm_movelh_ps(lowMid, band[2]);
  const __m128 right = _mm_shuffle_ps(lowMid, band[2], _MM_SHUFFLE(1, 1, 3, 2));

  const __m128 floor = _mm_set1_ps(kFloor);
  const __m128 t = _mm_max_ps(floor, _mm_sub_ps(p.peak, p.threshold));
  const __m256d u = _mm256_cvtps_pd(_mm_sub_ps(t, p.envelope));
  // Both envelopes formed, the one of the rising or falling factor kept.
  const __m256d envelope = _mm256_cvtps_pd(p.envelope);
  const __m256d rising = _mm256_cmp_pd(u, _mm256_setzero_pd(), _CMP_GT_OQ);
  p.envelope = _mm256_cvtpd_ps(_mm256_blendv_pd(_mm256_add_pd(envelope, _mm256_mul_pd(p.release, u)),
                                                _mm256_add_pd(envelope, _mm256_mul_pd(p.attack, u)), rising));
  __m128 g = _mm256_cvtpd_ps(
      _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(p.slope, _mm256_cvtps_pd(p.envelope))));
  g = _mm_mul_ps(p.bandGain, _mm_max_ps(floor, g));
  const __m128 gainedLeft = _mm_mul_ps(g, left);
  const __m128 gainedRight = _mm_mul_ps(g, right);
  const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), gainedLeft);
  const __m128 b = _mm_andnot_ps(_mm_set1_ps(-0.0f), gainedRight);
  // (a > b || b is NaN) ? a : b
  p.peak = _mm_blendv_ps(_mm_max_ps(a, b), a, _mm_cmpunord_ps(b, b));

  const __m128 outLeft = _mm_mul_ps(p.makeupGain, gainedLeft);
  const __m128 outRight = _mm_mul_ps(p.makeupGain, gainedRight);
  const __m128 lowMidPairs = _mm_unpacklo_ps(outLeft, outRight);
  result[0] = _mm_cvtps_pd(lowMidPairs);
  result[1] = _mm_cvtps_pd(_mm_movehl_ps(lowMidPairs, lowMidPairs));
  result[2] = _mm_cvtps_pd(_mm_unpackhi_ps(outLeft, outRight));
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline void StoreCompressors(DynamicsLaneState& state,
                                                                             const PackedCompressors& p) {
  alignas(16) float envelope[4], peak[4];
  _mm_store_ps(envelope, p.envelope);
  _mm_store_ps(peak, p.peak);
  for (int32_t b = 0; b < kDynamicsBandCount; ++b) {
    state.detector[b][0] = envelope[b];
    state.detector[b][1] = peak[b];
  }
}

[[gnu::target("avx2,fma"), gnu::always_inline]] inline void PackedLanesBody(
    DynamicsLaneState& state, const float* const* coefficients, const DynamicsBandParams* bands, int32_t frames,
    ptrdiff_t stride, const float* in, float* out) {
  BandFilters<kDynamicsBandCount> filters;
  filters.Load(state, coefficients);
  PackedCompressors compressors = LoadCompressors(state, bands);
#pragma GCC unroll 2
  for (ptrdiff_t f = 0; f < frames; ++f) {
    __m128 band[kDynamicsBandCount];
    filters.Run(LoadPair(in + f * stride), band);
    __m128d result[kDynamicsBandCount];
    Compress(compressors, band, result);
    StoreFrame(out + f * stride, result[0], result[1], result[2]);
  }
  filters.Store(state);
  StoreCompressors(state, compressors);
}

// The band filters keep the two-lane form: a wider vector would put its longer conversions on
// each section's chain. AVX2 for the packed compressors; AVX-512VL for the same instructions in
// their EVEX forms, whose 32 vector registers keep the histories out of memory.
[[gnu::target("avx2,fma")]] void LanesAvx2(DynamicsLaneState& state, const float* const* coefficients,
                                           const DynamicsBandParams* bands, int32_t frames, ptrdiff_t stride,
                                           const float* in, float* out) {
  PackedLanesBody(state, coefficients, bands, frames, stride, in, out);
}
[[gnu::target("avx2,fma")]] void OneBandAvx2(DynamicsLaneState& state, const float* const* coefficients,
                                             const DynamicsBandParams* bands, int32_t frames, ptrdiff_t stride,
                                             const float* in, float* out) {
  LanesBody<1>(state, coefficients, bands, frames, stride, in, out);
}
[[gnu::target("avx512f,avx512vl,fma")]] void LanesAvx512(DynamicsLaneState& state, const float* const* coefficients,
                                                     const DynamicsBandParams* bands, int32_t frames,
                                                     ptrdiff_t stride, const float* in, float* out) {
  PackedLanesBody(state, coefficients, bands, frames, stride, in, out);
}
[[gnu::target("avx512f,avx512vl")]] void OneBandAvx512(DynamicsLaneState& state, const float* const* coefficients,
                                                       const DynamicsBandParams* bands, int32_t frames,
                                                       ptrdiff_t stride, const float* in, float* out) {
  LanesBody<1>(state, coefficients, bands, frames, stride, in, out);
}
#endif

constexpr DynamicsLanesVariant kVariants[] = {
    {"sse2", LanesBaseline, OneBandBaseline},
#ifdef TARVOK_HAVE_WIDE_LANES
    {"avx2", LanesAvx2, OneBandAvx2},
    {"avx512vl", LanesAvx512, OneBandAvx512},
#endif
};

bool Runs(const DynamicsLanesVariant& variant) {
#ifdef TARVOK_HAVE_WIDE_LANES
  // Reads what the runtime learnt from cpuid at start-up; no system call.
  __builtin_cpu_init();
  if (variant.process == LanesAvx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (variant.process == LanesAvx512) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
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
