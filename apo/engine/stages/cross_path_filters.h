// The 3D stage's cross-path filters of both channels in lock step: a second-order high-pass
// followed by a first-order low-pass, with channel 0 and 1 in the two lanes of one vector. Each
// lane rounds exactly as a single-channel direct-form filter does: products of two floats are
// formed in double (exact) and every sum is rounded to float.
#pragma once

#include <emmintrin.h>

#include "apo/engine/stages/crossfeed_coefficients.h"

class CrossPathFilters {
 public:
  // Coefficients of the set; histories kept.
  void Load(const CrossfeedFilterSet& set);
  // Histories to zero.
  void Clear();

  // Real-time: the filters' state in registers for the length of one call, written back by
  // Store. Between Begin and Store the object itself is not read.
  struct Running {
    __m128d highB0, highB1, highB2, highA1, highA2, lowB0, lowB1, lowA1;
    __m128d highX1, highX2, highY1, highY2, lowX1, lowY1;  // [left, right] histories

    // One frame of both channels through the high-pass and then the low-pass.
    __m128d Process(__m128d x) {
      __m128d y = Round(_mm_mul_pd(highB0, x));
      y = Round(_mm_add_pd(y, _mm_sub_pd(_mm_mul_pd(highB1, highX1), _mm_mul_pd(highA1, highY1))));
      y = Round(_mm_add_pd(y, _mm_sub_pd(_mm_mul_pd(highB2, highX2), _mm_mul_pd(highA2, highY2))));
      highX2 = highX1;
      highX1 = x;
      highY2 = highY1;
      highY1 = y;
      __m128d z = Round(_mm_mul_pd(lowB0, y));
      z = Round(_mm_add_pd(z, _mm_sub_pd(_mm_mul_pd(lowB1, lowX1), _mm_mul_pd(lowA1, lowY1))));
      lowX1 = y;
      lowY1 = z;
      return z;
    }
    // A double vector rounded to float and widened again: a float stored and reloaded.
    static __m128d Round(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
  };
  Running Begin() const;
  void Store(const Running& running);

 private:
  float highB[3] = {};        // b0, b1, b2
  float highA[3] = {};        // 1, a1, a2
  float lowB[2] = {};         // b0, b1
  float lowA[2] = {};         // 1, a1
  float history[6][2] = {};   // high x1, x2, y1, y2, low x1, y1; each [left, right]
};
