// Band-split filter coefficients of the automatic volume stage: two second-order sections per
// set, y = c0*y1 + c1*y2 + c2*x + c3*x1 + c4*x2 (feedback signs already flipped).
#pragma once

#include <cstdint>

inline constexpr int32_t kDynamicsBandCount = 3;  // low, mid, high
inline constexpr int32_t kDynamicsSetSize = 10;

// The sets of one of 32000, 44100, 48000, 88200, 96000, 192000 (rate truncated to an integer),
// or the all-zero set for any other rate. band: 0 low, 1 mid, 2 high.
const float* DynamicsCoefficientSet(int64_t rate, int32_t band);
// Whether `rate` (truncated to an integer) is one of the listed rates.
bool HasDynamicsCoefficients(int64_t rate);
