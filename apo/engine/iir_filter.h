// Direct-form recursive filter of order up to 10 (a[0] is 1 and not read). Process runs on the
// real-time thread; SetCoefficients and Clear only when Process does not.
#pragma once

#include <cstdint>

#include "apo/engine/sample_processor.h"

class IirFilter final : public SampleProcessor {
 public:
  static constexpr int32_t kMaxOrder = 10;

  IirFilter() = default;

  float Process(float v) override;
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
