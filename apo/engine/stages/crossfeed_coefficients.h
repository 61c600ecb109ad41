// Cross-path filters of the 3D stage: a first-order 800 Hz low-pass and a second-order 200 Hz
// Butterworth high-pass per sample rate (a[0] = 1).
#pragma once

#include <cstdint>

struct CrossfeedFilterSet {
  int32_t rate;         // frames per second
  float lowPassB[2];    // b0, b1
  float lowPassA[2];    // 1, a1
  float highPassB[3];   // b0, b1, b2
  float highPassA[3];   // 1, a1, a2
};

// The set of rate (truncated to an integer) when it is one of the six listed, else null.
const CrossfeedFilterSet* FindCrossfeedFilterSet(int64_t rate);
