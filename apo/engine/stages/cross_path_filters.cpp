/*
 * Moves the filters' coefficients and histories between the float arrays of the object and the
 * double vectors that one processing call works in.
 */
#include "apo/engine/stages/cross_path_filters.h"

#include <algorithm>

namespace {

// Reads exactly two floats, with no alignment needed, and widens them to double without loss.
__m128d LoadPair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

void StorePair(float* p, __m128d v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

}  // namespace

void CrossPathFilters::Load(const CrossfeedFilterSet& set) {
  std::copy_n(set.highPassB, 3, highB);
  std::copy_n(set.highPassA, 3, highA);
  std::copy_n(set.lowPassB, 2, lowB);
  std::copy_n(set.lowPassA, 2, lowA);
}

void CrossPathFilters::Clear() {
  for (auto& pair : history) pair[0] = pair[1] = 0.0f;
}

CrossPathFilters::Running CrossPathFilters::Begin() const {
  Running r;
  r.highB0 = _mm_set1_pd(highB[0]);
  r.highB1 = _mm_set1_pd(highB[1]);
  r.highB2 = _mm_set1_pd(highB[2]);
  // highA[0] is skipped: the recurrence takes it as 1, so a set must be normalised to that.
  r.highA1 = _mm_set1_pd(highA[1]);
  r.highA2 = _mm_set1_pd(highA[2]);
  r.lowB0 = _mm_set1_pd(lowB[0]);
  r.lowB1 = _mm_set1_pd(lowB[1]);
  r.lowA1 = _mm_set1_pd(lowA[1]);
  r.highX1 = LoadPair(history[0]);
  r.highX2 = LoadPair(history[1]);
  r.highY1 = LoadPair(history[2]);
  r.highY2 = LoadPair(history[3]);
  r.lowX1 = LoadPair(history[4]);
  r.lowY1 = LoadPair(history[5]);
  return r;
}

// Only histories go back; without this call the next Begin would resume from the old ones.
void CrossPathFilters::Store(const Running& r) {
  StorePair(history[0], r.highX1);
  StorePair(history[1], r.highX2);
  StorePair(history[2], r.highY1);
  StorePair(history[3], r.highY2);
  StorePair(history[4], r.lowX1);
  StorePair(history[5], r.lowY1);
}
