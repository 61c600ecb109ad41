/*
 * Coefficients above the clamped order become zero; Clear zeroes histories only up to the current
 * order, so it belongs after SetCoefficients.
 */
#include "apo/engine/stages/iir_filter.h"

#include <algorithm>

void IirFilter::SetCoefficients(int32_t newOrder, const float* newB, const float* newA) {
  order = std::clamp(newOrder, 0, kMaxOrder);
  std::fill_n(b, kMaxOrder + 1, 0.0f);
  std::fill_n(a, kMaxOrder + 1, 0.0f);
  std::copy_n(newB, order + 1, b);
  std::copy_n(newA, order + 1, a);
}

void IirFilter::Clear() {
  std::fill_n(x, order + 1, 0.0f);
  std::fill_n(y, order + 1, 0.0f);
}
