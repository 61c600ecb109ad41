// The automatic volume stage's per-frame work with channels 0 and 1 in the two lanes of one
// vector: per band one chain of two second-order sections on [left, right], then the band's
// compressor on that pair. Every product is of two floats formed in double, which is exact, so
// the lanes round exactly as one channel after the other does. Built for the x86-64 baseline
// (SSE2) and, where the compiler can, for AVX2 and AVX-512VL, which also run the three bands'
// compressors side by side in one vector; one is chosen once, on a control thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "apo/engine/stages/dynamics_coefficients.h"

struct DynamicsBandParams;

struct DynamicsLaneState {
  // Per band and section: y1, y2, x1, x2, each as [left, right]. Every band's first section has
  // the stage's input history for x1, x2 and a second section its first section's y1, y2: the
  // lanes read those from band 0's first section and from the first section, and write every copy.
  float history[kDynamicsBandCount][2][4][2];
  float detector[kDynamicsBandCount][2];  // per band: envelope, peak
};

// Real-time. `frames` frames `stride` floats apart; reads and writes only the first two floats
// of each frame; in may equal out.
using DynamicsLanesFunction = void (*)(DynamicsLaneState& state, const float* const* coefficients,
                                       const DynamicsBandParams* bands, int32_t frames, ptrdiff_t stride,
                                       const float* in, float* out);

struct DynamicsLanesVariant {
  const char* name;
  DynamicsLanesFunction process;
  // The same arithmetic for the low band alone (its output is that band's): for the benchmarks,
  // the stage's limit, since its three bands are independent chains.
  DynamicsLanesFunction oneBand;
};

// Every variant this processor can run, the baseline first. Control path.
std::span<const DynamicsLanesVariant> DynamicsLanesVariants();
// The fastest of them. Control path: asks the processor once per call.
DynamicsLanesFunction SelectDynamicsLanes();
