// Direct-form recursive filter of one channel, of order up to 10 (a[0] is 1 and not read): the
// form that the 3D stage's lock-step cross-path filters (CrossPathFilters, both channels in one
// vector) replaced. No stage of the chain runs it; the hot-loop benchmark checks the lock-step
// form against it, bit for bit, before timing both.
// Process runs on the real-time thread; SetCoefficients and Clear only when Process does not.
#pragma once

#include <cstdint>

#include "apo/engine/stages/sample_processor.h"

class IirFilter final : public SampleProcessor {
 public:
  static constexpr int32_t kMaxOrder = 10;

  IirFilter() = default;

  // Real-time. Orders 1 and 2 take their fixed-order path, others the general loop; all give
  // the same values.
  float Process(float v) override {
    if (order == 1) return ProcessOrder<1>(v);
    if (order == 2) return ProcessOrder<2>(v);
    return ProcessOrder<kMaxOrder + 1>(v);
  }
  // Real-time: Process for a filter known to be of order N (Order() == N), with the loops
  // unrolled. N = kMaxOrder + 1 means the order read at run time.
  template <int32_t N>
  float ProcessOrder(float v) {
    constexpr bool kFixed = N <= kMaxOrder;
    const int32_t n = kFixed ? N : order;
    for (int32_t k = n; k >= 1; --k) {
      x[k] = x[k - 1];
      y[k] = y[k - 1];
    }
    x[0] = v;
    y[0] = b[0] * x[0];
    for (int32_t k = 1; k <= n; ++k) {
      y[0] = static_cast<float>(static_cast<double>(y[0]) +
                                (static_cast<double>(b[k]) * x[k] - static_cast<double>(a[k]) * y[k]));
    }
    return y[0];
  }
  // order N (clamped to 0..10); b and a each N + 1 values, a[0] ignored. Histories keep their values.
  void SetCoefficients(int32_t order, const float* b, const float* a);
  // Zeroes x[0..N] and y[0..N].
  void Clear();

  int32_t Order() const { return order; }

 private:
  int32_t order = 0;               // N
  float b[kMaxOrder + 1] = {};     // numerator
  float a[kMaxOrder + 1] = {};     // denominator, a[0] not read
  float x[kMaxOrder + 1] = {};     // input history, x[0] newest
  float y[kMaxOrder + 1] = {};     // output history, y[0] newest
};
