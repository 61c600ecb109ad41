/*
 * Filters one sample at a time: Process shifts the input and output histories by one step and sums
 * them with the weights that SetCoefficients stored, while Clear empties the histories and leaves
 * the weights.
 */
#include "apo/engine/iir_filter.h"

#include <algorithm>

float IirFilter::Process(float v) {
  // Runs from the oldest entry down; counting up would copy the newest value into every place.
  for (int32_t k = order; k >= 1; --k) {
    x[k] = x[k - 1];
    y[k] = y[k - 1];
  }
  x[0] = v;
  y[0] = b[0] * x[0];
  for (int32_t k = 1; k <= order; ++k) {
    // Each step is computed in double and rounded back to float, so the order of the terms affects
    // the last bits.
    y[0] = static_cast<float>(static_cast<double>(y[0]) +
                              (static_cast<double>(b[k]) * x[k] - static_cast<double>(a[k]) * y[k]));
  }
  return y[0];
}

void IirFilter::SetCoefficients(int32_t newOrder, const float* newB, const float* newA) {
  // The clamp also bounds the copies below: an order of 12 becomes 10, and 11 values are read from
  // each array.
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
